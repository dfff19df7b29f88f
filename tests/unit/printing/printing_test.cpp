#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/app/app_windows.hpp"
#include "core/printing/printing.hpp"
#include "support/fake_shell.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using testing::FakeShell;
using testing::local_caller;
using testing::server_caller;

class ListedPrinters final : public PrinterSource {
public:
    PrinterList list() override { return listed; }
    QueueCheck check_queue(std::string_view printer) override {
        std::string name = printer.empty() ? listed.default_printer.value_or("") : std::string(printer);
        bool listed_queue = std::find(listed.printers.begin(), listed.printers.end(), name) != listed.printers.end();
        return {listed_queue && !not_ready.contains(name), name, 41};
    }
    JobOutcome watch_job(const QueueCheck& before) override {
        watched.push_back(before);
        return outcome;
    }
    PrinterList listed{{"Quầy 1", "Quầy mặc định"}, "Quầy mặc định"};
    std::set<std::string> not_ready;  // paused or rejecting jobs
    JobOutcome outcome = JobOutcome::printed;
    std::vector<QueueCheck> watched;
};

const json::object kNoArgs;

struct Printing : ::testing::Test {
    testing::TestApplication t;
    FakeShell shell;
    ListedPrinters printers;
    void SetUp() override {
        t.app.shell = &shell;
        t.app.printers = &printers;
        t.state.access.grant_origin("https://spa1.example");
        ASSERT_TRUE(shell.build_window(main_window_spec(local_page_address(kSetupPage))).ok());
    }
    void set_printing(std::optional<std::string> printer, bool direct) {
        t.state.settings.with([&](ApplicationSettings& s) {
            s.receipt_printer = printer;
            s.print_directly = direct;
            return 0;
        });
    }
    // Opens a print window the way test_print does and returns its label.
    std::string open_print_window() {
        EXPECT_TRUE(t.call("test_print", kNoArgs, local_caller("cai-dat")).ok());
        return shell.built.back().label;
    }
};

TEST_F(Printing, ListSortedByBytesWithDuplicatesAndIndependentDefault) {
    printers.listed = {{"hp", "Xprinter", "Éps", "HP", "hp", "Bếp 2"}, "Ngoài danh sách"};
    EXPECT_EQ(json_compact(*t.call("list_printers", kNoArgs, server_caller())),
              R"({"printers":["Bếp 2","HP","Xprinter","hp","hp","Éps"],"default_printer":"Ngoài danh sách"})");
    printers.listed = {};
    EXPECT_EQ(json_compact(*t.call("list_printers", kNoArgs, local_caller())),
              R"({"printers":[],"default_printer":null})");
    t.app.printers = nullptr;
    EXPECT_EQ(json_compact(*t.call("list_printers", kNoArgs, local_caller())),
              R"({"printers":[],"default_printer":null})");
}

TEST_F(Printing, DirectPrintGoesToReceiptPrinterOrDefault) {
    struct Case {
        std::optional<std::string> saved;
        const char* printer;
    } cases[] = {{"Quầy 1", "Quầy 1"}, {std::nullopt, "Quầy mặc định"}, {"", "Quầy mặc định"}};
    for (const Case& c : cases) {
        shell.prints.clear();
        set_printing(c.saved, true);
        EXPECT_TRUE(t.call("print_page", kNoArgs, server_caller())->is_null());
        ASSERT_EQ(shell.prints.size(), 1u);
        EXPECT_EQ(shell.prints[0].label, "chinh");
        EXPECT_EQ(shell.prints[0].printer, c.printer);
        EXPECT_TRUE(shell.prints[0].direct);
    }
}

TEST_F(Printing, PrintedJobClosesPrintWindowsOnly) {
    set_printing("Quầy 1", true);
    std::string label = open_print_window();
    ASSERT_TRUE(t.call("print_page", kNoArgs, local_caller(label)).ok());
    ASSERT_TRUE(t.call("print_page", kNoArgs, server_caller()).ok());
    ASSERT_TRUE(shell.build_window(settings_window_spec()).ok());
    ASSERT_TRUE(t.call("print_page", kNoArgs, local_caller("cai-dat")).ok());
    ASSERT_EQ(shell.prints.size(), 3u);
    for (auto& p : shell.prints) p.on_done(true);
    EXPECT_TRUE(shell.closed.empty()) << "closed only once the queue says the job printed";
    t.tasks.drain();
    ASSERT_EQ(printers.watched.size(), 3u);
    EXPECT_EQ(printers.watched[0].queue, "Quầy 1");
    EXPECT_EQ(printers.watched[0].last_job, 41) << "the job is told apart from the queue's earlier ones";
    EXPECT_EQ(shell.closed, std::vector<std::string>{label});
    EXPECT_TRUE(shell.has_window("chinh"));
    EXPECT_TRUE(shell.has_window("cai-dat"));
    EXPECT_EQ(shell.prints.size(), 3u) << "no dialog after a successful print";
}

TEST_F(Printing, JobThatDidNotPrintShowsDialogInSameWindowWhichStaysOpen) {
    struct Case {
        const char* what;
        bool handed_over;
        JobOutcome outcome;
        bool dialog;
    } cases[] = {
        {"the web view could not hand the job over", false, JobOutcome::printed, true},
        {"the job was aborted or cancelled", true, JobOutcome::failed, true},
        {"the job still waits: neither printed nor failed", true, JobOutcome::unknown, false},
    };
    set_printing("Quầy 1", true);
    for (const Case& c : cases) {
        shell.prints.clear();
        printers.outcome = c.outcome;
        std::string label = open_print_window();
        ASSERT_TRUE(t.call("print_page", kNoArgs, local_caller(label)).ok());
        ASSERT_EQ(shell.prints.size(), 1u);
        shell.prints[0].on_done(c.handed_over);
        t.tasks.drain();
        ASSERT_EQ(shell.prints.size(), c.dialog ? 2u : 1u) << c.what;
        if (c.dialog) {
            EXPECT_EQ(shell.prints[1].label, label) << c.what;
            EXPECT_FALSE(shell.prints[1].direct) << c.what;
        }
        EXPECT_TRUE(shell.closed.empty()) << c.what;
        EXPECT_TRUE(shell.has_window(label)) << c.what;
    }
}

TEST_F(Printing, QueueThatCannotTakeTheJobGetsNothingAndTheDialogOpens) {
    printers.not_ready = {"Quầy 1"};
    struct Case {
        std::optional<std::string> saved;
    } cases[] = {{"Quầy 1"}, {"Máy đã gỡ"}};
    for (const Case& c : cases) {
        shell.prints.clear();
        set_printing(c.saved, true);
        std::string label = open_print_window();
        ASSERT_TRUE(t.call("print_page", kNoArgs, local_caller(label)).ok());
        ASSERT_EQ(shell.prints.size(), 1u) << *c.saved;
        EXPECT_FALSE(shell.prints[0].direct) << *c.saved;
        EXPECT_EQ(shell.prints[0].label, label);
    }
    // No default printer at all: the same.
    printers.listed.default_printer.reset();
    set_printing(std::nullopt, true);
    shell.prints.clear();
    ASSERT_TRUE(t.call("print_page", kNoArgs, server_caller()).ok());
    ASSERT_EQ(shell.prints.size(), 1u);
    EXPECT_FALSE(shell.prints[0].direct);
    EXPECT_TRUE(printers.watched.empty());
    EXPECT_TRUE(shell.closed.empty());
}

TEST_F(Printing, DialogWhenDirectPrintingIsOff) {
    set_printing("Quầy 1", false);
    std::string label = open_print_window();
    ASSERT_TRUE(t.call("print_page", kNoArgs, local_caller(label)).ok());
    ASSERT_EQ(shell.prints.size(), 1u);
    EXPECT_FALSE(shell.prints[0].direct);
    EXPECT_FALSE(shell.prints[0].on_done);
    EXPECT_TRUE(shell.has_window(label));
}

TEST_F(Printing, PrintInUnknownWindowGivesShellError) {
    EXPECT_EQ(t.call("print_page", kNoArgs, local_caller("in-999999")).error(), "Không tìm thấy cửa sổ in-999999.");
}

TEST_F(Printing, PrintWindows) {
    std::string first = open_print_window();
    ASSERT_TRUE(t.call("offline_print", json::object{{"kind", "don"}, {"identifier", "HD-12a"}}, local_caller()).ok());
    ASSERT_TRUE(t.call("offline_print", json::object{{"kind", "may"}, {"identifier", ""}}, local_caller()).ok());
    ASSERT_EQ(shell.built.size(), 4u);
    const WindowSpec& test = shell.built[1];
    EXPECT_EQ(test.first_address, "ondessa://app/index.html#in-thu");
    EXPECT_EQ(test.title, "In thử");
    EXPECT_EQ(test.width, 420);
    EXPECT_EQ(test.height, 640);
    EXPECT_EQ(shell.built[2].first_address, "ondessa://app/mat-mang.html?in=don&ma=HD-12a");
    EXPECT_EQ(shell.built[3].first_address, "ondessa://app/mat-mang.html?in=may&ma=");
    // Each window takes the next number of the shared counter.
    unsigned n = static_cast<unsigned>(std::stoul(first.substr(3)));
    EXPECT_EQ(shell.built[2].label, "in-" + std::to_string(n + 1));
    EXPECT_EQ(shell.built[3].label, "in-" + std::to_string(n + 2));

    // A receipt's window shares the web process of the page that asked; the test print's is its own.
    EXPECT_EQ(test.process_of, "");
    EXPECT_EQ(shell.built[2].process_of, "chinh");

    shell.refuse_windows = true;
    EXPECT_EQ(t.call("test_print", kNoArgs, local_caller()).error(), "Không tạo được cửa sổ.");
}

// The paper a page hands print_page is taken from the application's own
// pages only, and only as a paper's size; otherwise the shell reads the
// document's @page rule as before.
TEST_F(Printing, PaperGivenByTheApplicationsOwnPageOnly) {
    std::string label = open_print_window();
    struct Case {
        const char* paper;  // the "paper" argument's JSON, or nullptr for none
        bool local;
        std::optional<PageSize> given;
    } cases[] = {
        {R"({"width_mm":80,"height_mm":121})", true, PageSize{80, 121}},
        {R"({"width_mm":58.5,"height_mm":10})", true, PageSize{58.5, 10}},
        {R"({"width_mm":500,"height_mm":5000})", true, PageSize{500, 5000}},
        {R"({"width_mm":80,"height_mm":121})", false, std::nullopt},
        {nullptr, true, std::nullopt},
        {R"({"width_mm":80})", true, std::nullopt},
        {R"({"width_mm":"80","height_mm":121})", true, std::nullopt},
        {R"({"width_mm":80,"height_mm":0})", true, std::nullopt},
        {R"({"width_mm":-80,"height_mm":121})", true, std::nullopt},
        {R"({"width_mm":501,"height_mm":121})", true, std::nullopt},
        {R"({"width_mm":80,"height_mm":5001})", true, std::nullopt},
        {R"({"width_mm":80,"height_mm":null})", true, std::nullopt},
        {R"([80,121])", true, std::nullopt},
    };
    for (bool direct : {true, false}) {
        set_printing("Quầy 1", direct);
        for (const Case& c : cases) {
            shell.prints.clear();
            json::object args;
            if (c.paper) args["paper"] = json::parse(c.paper);
            ASSERT_TRUE(t.call("print_page", args, c.local ? local_caller(label) : server_caller()).ok()) << c.paper;
            t.tasks.drain();
            ASSERT_EQ(shell.prints.size(), 1u);
            const std::optional<PageSize>& paper = shell.prints[0].paper;
            ASSERT_EQ(paper.has_value(), c.given.has_value()) << (c.paper ? c.paper : "none") << " local " << c.local;
            if (c.given) {
                EXPECT_DOUBLE_EQ(paper->width_mm, c.given->width_mm);
                EXPECT_DOUBLE_EQ(paper->height_mm, c.given->height_mm);
            }
        }
    }
    // A queue that cannot print falls back to the dialog on the same paper.
    set_printing("Không có", true);
    shell.prints.clear();
    ASSERT_TRUE(t.call("print_page", json::object{{"paper", json::parse(R"({"width_mm":80,"height_mm":99})")}},
                       local_caller(label))
                    .ok());
    t.tasks.drain();
    ASSERT_EQ(shell.prints.size(), 1u);
    EXPECT_FALSE(shell.prints[0].direct);
    ASSERT_TRUE(shell.prints[0].paper);
    EXPECT_DOUBLE_EQ(shell.prints[0].paper->height_mm, 99);
}

TEST_F(Printing, OfflinePrintChecks) {
    const char* bad[][2] = {{"Don", "1"},      {"hoa-don", "1"}, {"", "1"},       {"don", "HD 1"},
                            {"don", "HD/1"},   {"don", "Đ1"},    {"may", "a?b=1"}, {"don", "1&in=may"},
                            {"don", "%2F"},    {"don", "１"}};
    for (auto& [kind, identifier] : bad) {
        EXPECT_EQ(t.call("offline_print", json::object{{"kind", kind}, {"identifier", identifier}}, local_caller())
                      .error(),
                  "Mã đơn không hợp lệ.")
            << kind << " " << identifier;
    }
    EXPECT_EQ(shell.built.size(), 1u) << "no print window for a refused call";
}

TEST(PageSizeFromCss, LengthsInEveryUnitAndNothingForKeywords) {
    auto size = page_size_from_css("80mm 297mm");
    ASSERT_TRUE(size);
    EXPECT_DOUBLE_EQ(size->width_mm, 80);
    EXPECT_DOUBLE_EQ(size->height_mm, 297);
    // One length is a square page.
    size = page_size_from_css("58mm");
    ASSERT_TRUE(size);
    EXPECT_DOUBLE_EQ(size->height_mm, 58);
    for (auto [text, width] : {std::pair{"8cm 1in", 80.0}, {"320Q 1in", 80.0}, {"72pt 1in", 25.4},
                               {"96px 1in", 25.4}, {"6pc 1in", 25.4}, {"2.5in 1in", 63.5}}) {
        size = page_size_from_css(text);
        ASSERT_TRUE(size) << text;
        EXPECT_NEAR(size->width_mm, width, 1e-9) << text;
        EXPECT_NEAR(size->height_mm, 25.4, 1e-9) << text;
    }
    for (const char* text : {"", "auto", "A4", "a5 landscape", "80mm auto", "80mm 0mm", "-80mm 10mm", "80 10mm",
                             "80mm 10mm 5mm", "80em 10mm", "80mmx 10mm"}) {
        EXPECT_FALSE(page_size_from_css(text)) << text;
    }
}

}  // namespace
}  // namespace ondessa
