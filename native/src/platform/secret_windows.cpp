/*
 * Protects secrets on Windows with DPAPI in the current user's scope. protect_secret seals the
 * bytes with CryptProtectData and stores the scheme tag followed by base64 of the result;
 * unprotect_secret reverses those steps. Each buffer DPAPI allocates is held in a LocalBlob, which
 * wipes and frees it on every return path. Failures of CryptUnprotectData are sorted into lost or
 * unavailable by their error code.
 */
#include "platform/secret.h"

#include "platform/secret_scheme.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include <limits>
#include <vector>

namespace velmora::platform {
namespace {

// Passed as the data description when protecting; unprotect passes nullptr and does not read it
// back.
constexpr const wchar_t* description = L"Velmora session key";

/// A buffer the data protection API allocated, freed with LocalFree.
class LocalBlob {
public:
    LocalBlob() = default;
    // The buffer may hold the clear text after CryptUnprotectData, so it is zeroed before being
    // freed.
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;

    DATA_BLOB blob{0, nullptr};
};

std::optional<std::string> to_base64(const BYTE* data, DWORD size) {
    // NOCRLF keeps the encoding on one line, with no line breaks inside the stored text.
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    // A call with a null buffer only reports the needed length, including the terminating NUL; the
    // second call fills the buffer.
    if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) {
        return std::nullopt;
    }
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) {
        return std::nullopt;
    }
    text.resize(length); // without the terminating NUL
    return text;
}

std::optional<std::vector<BYTE>> from_base64(std::string_view text) {
    // DPAPI and CryptoAPI lengths are DWORD, so longer text cannot be passed.
    if (text.size() > std::numeric_limits<DWORD>::max()) {
        return std::nullopt;
    }
    DWORD length = 0;
    const auto text_length = static_cast<DWORD>(text.size());
    // Sizing call first, then the decoding call into a buffer of that size.
    if (!CryptStringToBinaryA(text.data(), text_length, CRYPT_STRING_BASE64, nullptr, &length, nullptr, nullptr)) {
        return std::nullopt;
    }
    std::vector<BYTE> bytes(length);
    if (!CryptStringToBinaryA(text.data(), text_length, CRYPT_STRING_BASE64, bytes.data(), &length, nullptr, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace

std::expected<std::string, std::string> protect_secret(std::string_view clear) {
    if (clear.size() > std::numeric_limits<DWORD>::max()) {
        return std::unexpected(std::string("the text to protect is too long"));
    }
    DATA_BLOB input{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    LocalBlob output;
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
    if (!CryptProtectData(&input, description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
        return std::unexpected("the data protection of this user refuses the key: " + last_error_text());
    }
    auto text = to_base64(output.blob.pbData, output.blob.cbData);
    if (!text) {
        return std::unexpected("cannot write the protected key: " + last_error_text());
    }
    return std::string(dpapi_scheme_tag) + *text;
}

std::expected<std::string, UnprotectError> unprotect_secret(std::string_view stored) {
    using enum UnprotectFailure;
    if (!is_protected_secret(stored)) {
        return std::unexpected(UnprotectError{not_protected, "not a protected text"});
    }
    if (!stored.starts_with(dpapi_scheme_tag)) {
        return std::unexpected(UnprotectError{lost, "protected on another system, by its own scheme"});
    }
    auto bytes = from_base64(stored.substr(dpapi_scheme_tag.size()));
    // Empty decoded bytes cannot be a DPAPI blob, so they count as damaged.
    if (!bytes || bytes->empty()) {
        return std::unexpected(UnprotectError{lost, "the protected text is damaged"});
    }
    // The size fits a DWORD because the decoded bytes are no longer than the text, whose length
    // was checked.
    DATA_BLOB input{static_cast<DWORD>(bytes->size()), bytes->data()};
    LocalBlob output;
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
        const DWORD error = GetLastError();
        // Protected by another user or on another machine, or damaged: it will never open here. Anything else (no
        // memory, the user's keys not loaded yet) may pass.
        const bool lost_for_good = error == static_cast<DWORD>(NTE_BAD_DATA) || error == ERROR_INVALID_DATA ||
                                   error == static_cast<DWORD>(NTE_BAD_KEY) ||
                                   error == static_cast<DWORD>(NTE_BAD_KEY_STATE);
        return std::unexpected(
            UnprotectError{lost_for_good ? lost : unavailable,
                           "the data protection of this user does not open it: " + error_text(error)});
    }
    // The clear bytes are copied out before LocalBlob wipes and frees the buffer on return.
    return std::string(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
}

} // namespace velmora::platform
