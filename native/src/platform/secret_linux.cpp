/*
 * Protects secrets on Linux with libsodium secretbox under a per-user key file. protect_secret
 * reads the key, creating it only when the file is missing. It seals the text under a fresh random
 * nonce and returns the scheme tag followed by base64 of the nonce and the sealed bytes.
 * unprotect_secret checks the tag, decodes the text, reads the key and opens the box. It sorts
 * each failure into not_protected, lost or unavailable, according to whether a later attempt could
 * succeed.
 */
#include "platform/secret.h"

#include "platform/dirs.h"
#include "platform/secret_scheme.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velmora::platform {
namespace {

constexpr std::string_view protected_prefix = secretbox_scheme_tag;
constexpr const char* key_file_name = "secret.key";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

/// A file descriptor closed on destruction.
class Fd {
public:
    // A negative descriptor means none; the destructor then closes nothing.
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// sodium_init returns 0 on the first start and 1 when already started; only a negative result is a
// failure.
bool sodium_ready() {
    return sodium_init() >= 0;
}

std::expected<std::filesystem::path, std::string> key_path() {
    auto folder = app_config_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return *folder / key_file_name;
}

/// Why the key file gave no key.
struct KeyFileError {
    enum class Kind { missing, wrong_key, unusable } kind = Kind::unusable;
    std::string text;
};

std::string system_error_text(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::expected<Key, KeyFileError> read_key(const std::filesystem::path& path) {
    using Kind = KeyFileError::Kind;
    // O_NOFOLLOW makes a symbolic link fail to open. Only ENOENT counts as missing, which is the
    // single case in which protect_secret makes a new key.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        const int error = errno;
        return std::unexpected(KeyFileError{error == ENOENT ? Kind::missing : Kind::unusable,
                                            system_error_text("cannot open " + path.string(), error)});
    }
    struct stat info {};
    // Checks run on the open descriptor, so the size and mode tested belong to the same file that
    // is read below.
    if (fstat(fd.get(), &info) != 0) {
        return std::unexpected(KeyFileError{Kind::unusable, system_error_text("cannot read " + path.string(), errno)});
    }
    // A key readable by others is no longer the user's own: refuse it.
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(
            KeyFileError{Kind::unusable, "the protection key " + path.string() + " is not the user's own (mode 0600)"});
    }
    // A file of any other size cannot be this key; it is wrong_key, which unprotect_secret reports
    // as lost rather than unavailable.
    if (info.st_size != static_cast<off_t>(crypto_secretbox_KEYBYTES)) {
        return std::unexpected(
            KeyFileError{Kind::wrong_key, "the protection key " + path.string() + " does not hold 32 bytes"});
    }
    Key key{};
    const ssize_t got = ::read(fd.get(), key.data(), key.size());
    if (got != static_cast<ssize_t>(key.size())) {
        // A short read leaves errno unset, so EIO supplies the message text.
        const int error = got < 0 ? errno : EIO;
        return std::unexpected(KeyFileError{Kind::unusable, system_error_text("cannot read " + path.string(), error)});
    }
    return key;
}

/// Creates the key file atomically: written under a temporary name, then linked into place, so a concurrent
/// reader never sees a partial key and two creators agree on one key.
std::expected<Key, std::string> create_key(const std::filesystem::path& path) {
    std::error_code ec;
    // The configuration folder may not exist yet on first use.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        return std::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    ::chmod(path.parent_path().c_str(), 0700);
    Key key{};
    randombytes_buf(key.data(), key.size());
    std::string temp = (path.parent_path() / ".secret.key.XXXXXX").string();
    {
        // mkstemp replaces the six X characters with a unique name and opens the file exclusively,
        // so concurrent creators never share a temporary file.
        Fd fd(mkstemp(temp.data()));
        if (fd.get() < 0) {
            return std::unexpected(std::string("cannot create the key file: ") + std::strerror(errno));
        }
        ::fchmod(fd.get(), 0600);
        // Writing and syncing the whole key before linking means the final name never refers to a
        // partial file.
        if (::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) || ::fsync(fd.get()) != 0) {
            ::unlink(temp.c_str());
            return std::unexpected(std::string("cannot write the key file: ") + std::strerror(errno));
        }
    }
    // Unlike rename, link fails with EEXIST when the name is taken, so a key another process
    // stored first is never replaced. Its key is then read and used instead of this one.
    const int linked = ::link(temp.c_str(), path.c_str());
    // Saved before unlink, which may change errno.
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_errno == EEXIST) {
            auto existing = read_key(path);
            if (existing) {
                return *existing;
            }
            return std::unexpected(existing.error().text);
        }
        return std::unexpected(std::string("cannot store the key file: ") + std::strerror(link_errno));
    }
    return key;
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
    // The encoded length includes a terminating NUL; resizing to strlen drops it.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    // Decoded bytes never outnumber the characters, so text.size() bytes are enough. With no
    // characters to ignore, any non-base64 character makes decoding fail.
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace

std::expected<std::string, std::string> protect_secret(std::string_view clear) {
    if (!sodium_ready()) {
        return std::unexpected(std::string("the data protection library cannot start"));
    }
    auto path = key_path();
    if (!path) {
        return std::unexpected("no folder for the protection key: " + path.error());
    }
    auto key = read_key(*path);
    if (!key) {
        // Only a missing key is made anew: any other key file may still open what is stored.
        if (key.error().kind != KeyFileError::Kind::missing) {
            return std::unexpected(key.error().text);
        }
        auto created = create_key(*path);
        if (!created) {
            return std::unexpected(created.error());
        }
        key = *created;
    }
    // The box is nonce, then MAC, then ciphertext: with libsodium's 24-byte nonce and 16-byte MAC,
    // a 10-byte secret gives 50 bytes.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), box.data(), key->data());
    // The key copy is wiped as soon as sealing is done.
    sodium_memzero(key->data(), key->size());
    return std::string(protected_prefix) + to_base64(box);
}

std::expected<std::string, UnprotectError> unprotect_secret(std::string_view stored) {
    using enum UnprotectFailure;
    if (!is_protected_secret(stored)) {
        return std::unexpected(UnprotectError{not_protected, "not a protected text"});
    }
    // A text with the other scheme's tag is protected but can never open here, so it is lost.
    if (!stored.starts_with(protected_prefix)) {
        return std::unexpected(UnprotectError{lost, "protected on another system, by its own scheme"});
    }
    if (!sodium_ready()) {
        return std::unexpected(UnprotectError{unavailable, "the data protection library cannot start"});
    }
    auto box = from_base64(stored.substr(protected_prefix.size()));
    // Anything shorter than nonce plus MAC cannot hold a box.
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::unexpected(UnprotectError{lost, "the protected text is damaged"});
    }
    auto path = key_path();
    if (!path) {
        return std::unexpected(UnprotectError{unavailable, "no folder for the protection key: " + path.error()});
    }
    auto key = read_key(*path);
    if (!key) {
        // A missing key or a wrong-sized key means the text will never open, so it is lost; an
        // unusable file may become readable later, so it is unavailable.
        const bool gone = key.error().kind != KeyFileError::Kind::unusable;
        return std::unexpected(UnprotectError{gone ? lost : unavailable, key.error().text});
    }
    // Clear length is box size minus nonce and MAC: 50 bytes give 10.
    std::string clear(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                                  box->data() + crypto_secretbox_NONCEBYTES,
                                                  box->size() - crypto_secretbox_NONCEBYTES, box->data(), key->data());
    sodium_memzero(key->data(), key->size());
    // A nonzero result means the MAC check failed, so the key or the text differs from what sealed
    // it.
    if (opened != 0) {
        return std::unexpected(UnprotectError{lost, "the protection key does not open the stored text"});
    }
    return clear;
}

} // namespace velmora::platform
