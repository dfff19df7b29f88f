// ondessa-sign: makes the release signing key and signs update installers.
//
//   ondessa-sign make-key SECRET_FILE        new key pair; prints the public key
//   ondessa-sign sign SECRET_FILE INSTALLER  prints the signature of INSTALLER
//
// Keys and signatures are printed in standard Base64, the form the
// application's build setting and the release information expect.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/update_signature.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage:\n"
    "  ondessa-sign make-key SECRET_FILE        make a key pair, print the public key\n"
    "  ondessa-sign sign SECRET_FILE INSTALLER  print the signature of INSTALLER\n";

using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

int fail(std::string_view message) {
    std::cerr << "ondessa-sign: " << message << '\n';
    return 1;
}

// Reads errno, so call it straight after the failed call, before another one can change the value.
std::string system_error(std::string_view path) {
    return std::string(path) + ": " + std::strerror(errno);
}

// The encoded length from libsodium counts a terminating NUL: a 32-byte public key needs 45
// characters, of which 44 remain in the result.
std::string to_base64(const unsigned char* data, std::size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

// The whole file, or nullopt with `error` set.
std::optional<std::vector<unsigned char>> read_file(const char* path, std::string& error) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = system_error(path);
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    std::array<unsigned char, 1 << 16> chunk;
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before the close, which could overwrite errno.
            error = system_error(path);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    ::close(fd);
    return bytes;
}

// A single write may accept only part of the data: if 40 of 64 bytes are taken, the next round
// starts at byte 40 with 24 left. A result of zero counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int make_key(const char* secret_path) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
    SecretKey secret_key;
    crypto_sign_keypair(public_key.data(), secret_key.data());

    // O_EXCL: an existing release key is never replaced by accident.
    int fd = ::open(secret_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string message = system_error(secret_path);
        if (errno == EEXIST) message += " (refusing to overwrite an existing key)";
        sodium_memzero(secret_key.data(), secret_key.size());
        return fail(message);
    }
    // The umask can only narrow 0600, but make the mode explicit anyway.
    bool written = ::fchmod(fd, 0600) == 0 &&
                   write_all(fd, secret_key.data(), secret_key.size()) && ::fsync(fd) == 0;
    // Captured here because the close and unlink below may change errno.
    std::string message = written ? std::string() : system_error(secret_path);
    sodium_memzero(secret_key.data(), secret_key.size());
    // A failed close counts as a failed write, but it doesn't replace the message of an earlier
    // error.
    if (::close(fd) != 0 && written) {
        written = false;
        message = system_error(secret_path);
    }
    if (!written) {
        ::unlink(secret_path);
        return fail(message);
    }
    // Printed only once the secret key has been synced and its file closed, so a public key is not
    // published for a secret that failed to save.
    std::cout << to_base64(public_key.data(), public_key.size()) << '\n';
    return std::cout.flush() ? 0 : fail("cannot write to standard output");
}

int sign(const char* secret_path, const char* installer_path) {
    std::string error;
    std::optional<std::vector<unsigned char>> secret = read_file(secret_path, error);
    if (!secret) return fail(error);
    SecretKey secret_key;
    bool right_size = secret->size() == secret_key.size();
    if (right_size) std::memcpy(secret_key.data(), secret->data(), secret_key.size());
    sodium_memzero(secret->data(), secret->size());
    if (!right_size) {
        return fail(std::string(secret_path) + ": not a secret key (expected " +
                    std::to_string(secret_key.size()) + " bytes)");
    }

    // The file holds seed and public key; a damaged one would sign with a
    // public key that does not match, so derive the pair again and compare.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
    SecretKey derived;
    crypto_sign_seed_keypair(public_key.data(), derived.data(), secret_key.data());
    bool consistent = sodium_memcmp(derived.data(), secret_key.data(), derived.size()) == 0;
    sodium_memzero(derived.data(), derived.size());
    if (!consistent) {
        sodium_memzero(secret_key.data(), secret_key.size());
        return fail(std::string(secret_path) + ": damaged secret key");
    }

    std::optional<std::vector<unsigned char>> installer = read_file(installer_path, error);
    if (!installer) {
        sodium_memzero(secret_key.data(), secret_key.size());
        return fail(error);
    }
    std::array<unsigned char, crypto_sign_BYTES> signature;
    crypto_sign_detached(signature.data(), nullptr, installer->data(), installer->size(),
                         secret_key.data());
    sodium_memzero(secret_key.data(), secret_key.size());

    if (to_base64(public_key.data(), public_key.size()) != ondessa::kUpdatePublicKey) {
        std::cerr << "ondessa-sign: warning: this is not the key built into the application; "
                     "its updates will be refused\n";
    }
    std::cout << to_base64(signature.data(), signature.size()) << '\n';
    return std::cout.flush() ? 0 : fail("cannot write to standard output");
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return fail("cannot initialise libsodium");
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "make-key" && argc == 3) return make_key(argv[2]);
    if (command == "sign" && argc == 4) return sign(argv[2], argv[3]);
    std::cerr << kUsage;
    return 2;
}
