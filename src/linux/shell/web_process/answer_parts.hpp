#pragma once
// A large answer made into the page's value in two steps: the page gets
// everything but its large lists at once, and each list when it is first
// read. The offline data's customers and orders are most of its 16 MB and
// are not needed to draw the page, so the page draws without waiting for
// them to be read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondessa::linux_shell {

// Lists shorter than this are read with the rest.
inline constexpr std::size_t kLargeListFrom = 256 * 1024;

struct AnswerPart {
    std::optional<std::string> owner;  // the answer's member holding the list; nothing: the answer itself
    std::string key;                   // the list's member in its owner
    std::string_view text;             // the list's JSON text, within the answer, as it is there
};

struct SplitAnswer {
    // The answer with each part's list written as null, in ASCII (the page's
    // engine reads that fastest); empty when there are no parts.
    std::string rest;
    std::vector<AnswerPart> parts;
};

// The lists of at least `from` bytes that are members of the answer, or of
// an object that is a member of it. `answer` must be valid JSON. A list is
// left in place when its key or its owner's is written with escapes, is
// "__proto__" or appears twice in its object (the page's reader keeps the
// last of such members).
SplitAnswer split_large_lists(std::string_view answer, std::size_t from = kLargeListFrom);

// A large list is read in runs of elements of about this many bytes, so
// that its copies for the reader stay this small rather than its whole size.
inline constexpr std::size_t kListChunk = 1024 * 1024;

// The elements of the JSON list `list` in runs of whole elements, each as
// written from its first element's start to its last element's end, the
// commas between them kept: "[" + run + "]" is a list of those elements.
// Each run but the last is at least `size` bytes. None for an empty list;
// nothing when `list` is not a list whose end is where its text ends.
std::optional<std::vector<std::string_view>> list_runs(std::string_view list, std::size_t size = kListChunk);

}  // namespace ondessa::linux_shell
