// The release tool (ondessa-sign), a program of the Linux build.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/update_signature.hpp"

namespace ondessa {
namespace {

using Bytes = std::vector<unsigned char>;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the built release tool in a folder of its own.
class SignatureTool : public ::testing::Test {
protected:
    struct Outcome {
        int exit_code;
        std::string out;
        std::string err;
    };

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ondessa-sign-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Our paths hold no quote, so single quotes are enough for the shell.
    static void append_quoted(std::string& command, std::string_view word) {
        command.append(" '").append(word).append("'");
    }

    Outcome run(const std::vector<std::string>& args) const {
        std::string command;
        append_quoted(command, ONDESSA_SIGN_TOOL_PATH);
        for (const std::string& a : args) append_quoted(command, a);
        command.append(" 2>");
        append_quoted(command, (dir / "stderr").string());
        Outcome outcome{-1, {}, {}};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return outcome;
        std::array<char, 4096> chunk;
        for (std::size_t n; (n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
            outcome.out.append(chunk.data(), n);
        }
        int status = pclose(pipe);
        if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
        outcome.err = read_text(dir / "stderr");
        return outcome;
    }

    std::filesystem::path dir;
};

TEST_F(SignatureTool, MakesAKeyAndSignsAnInstaller) {
    std::filesystem::path secret = dir / "release.secret";
    Outcome made = run({"make-key", secret});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(made.out.size(), 45u);
    ASSERT_EQ(made.out.back(), '\n');
    std::string public_key = made.out.substr(0, 44);

    struct stat info{};
    ASSERT_EQ(stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 64);

    std::filesystem::path installer = dir / "ondessa-cap-nhat-1.3.0.exe";
    Bytes content;
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<unsigned char>(i % 251));
    std::ofstream(installer, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));

    Outcome signed_ = run({"sign", secret, installer});
    ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
    EXPECT_TRUE(verify_installer_signature(content, signed_.out, public_key)) << signed_.out;
    content[content.size() / 2] ^= 1;
    EXPECT_FALSE(verify_installer_signature(content, signed_.out, public_key));
}

TEST_F(SignatureTool, NeverOverwritesASecretKey) {
    std::filesystem::path secret = dir / "release.secret";
    ASSERT_EQ(run({"make-key", secret}).exit_code, 0);
    std::string before = read_text(secret);

    Outcome again = run({"make-key", secret});
    EXPECT_NE(again.exit_code, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err, "");
    EXPECT_EQ(read_text(secret), before);
}

TEST_F(SignatureTool, FailsWithAMessageAndNoOutput) {
    std::filesystem::path secret = dir / "release.secret";
    ASSERT_EQ(run({"make-key", secret}).exit_code, 0);
    std::filesystem::path truncated = dir / "truncated.secret";
    std::ofstream(truncated, std::ios::binary) << read_text(secret).substr(0, 63);
    std::filesystem::path damaged = dir / "damaged.secret";
    std::string damaged_bytes = read_text(secret);
    damaged_bytes[40] = static_cast<char>(damaged_bytes[40] ^ 1);  // in the public half
    std::ofstream(damaged, std::ios::binary) << damaged_bytes;
    std::filesystem::path installer = dir / "installer.exe";
    std::ofstream(installer) << "installer";

    const std::vector<std::vector<std::string>> failing = {
        {},
        {"sign"},
        {"make-key"},
        {"make-key", dir / "no-such-folder" / "key"},
        {"sign", secret, dir / "missing.exe"},
        {"sign", dir / "missing.secret", installer},
        {"sign", truncated, installer},
        {"sign", damaged, installer},
        {"sign", secret, installer, "extra"},
        {"ky", secret, installer},  // not a command (any more)
    };
    for (const auto& args : failing) {
        Outcome outcome = run(args);
        std::string shown = args.empty() ? "(none)" : args.front();
        EXPECT_NE(outcome.exit_code, 0) << shown;
        EXPECT_EQ(outcome.out, "") << shown;
        EXPECT_NE(outcome.err, "") << shown;
    }
}

}  // namespace
}  // namespace ondessa
