/*
 * Tests the embedded page store and the request handler that answers the webview from it. Assets
 * are kept brotli-compressed under exact path keys and decompressed on load; serve_page_request
 * picks the asset by host and path, refuses requests from a foreign origin, and, given a content
 * security policy, adds it as a header to every answer and as a meta element to the HTML document.
 */
#include "shell/embedded_assets.h"
#include "shell/page_request.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::shell {
namespace {

const std::string sample_html = "<!doctype html><title>Velmora</title>\n";

/// The fixture compressed with the `brotli` tool.
std::vector<std::uint8_t> sample_brotli() {
    const std::string bytes =
        test::read_file(std::filesystem::path(VELMORA_TEST_DATA) / "framework" / "sample.html.br");
    return {bytes.begin(), bytes.end()};
}

TEST(BrotliDecompress, RestoresTheOriginalBytes) {
    EXPECT_EQ(brotli_decompress(sample_brotli()), sample_html);
}

TEST(BrotliDecompress, RefusesTruncatedAndDamagedStreams) {
    std::vector<std::uint8_t> compressed = sample_brotli();
    // Dropping the last 4 bytes cuts the stream short; decompression must report failure instead
    // of returning partial text.
    std::vector<std::uint8_t> truncated(compressed.begin(), compressed.end() - 4);
    EXPECT_FALSE(brotli_decompress(truncated));
    std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
    EXPECT_FALSE(brotli_decompress(garbage));
    // An empty input is no valid stream either and is refused.
    EXPECT_FALSE(brotli_decompress({}));
}

struct RequestCase {
    const char* name;
    const char* host;
    const char* path;
    const char* initiator;
    int status;
    const char* media_type;
};

// gtest prints a parameter through this operator, so failure messages show the case's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const RequestCase& c) {
    return out << c.name;
}

class PageRequests : public ::testing::TestWithParam<RequestCase> {
protected:
    // The page and the script hold the same compressed sample, so every successful answer must
    // decompress to sample_html.
    std::vector<std::uint8_t> html = sample_brotli();
    // Bytes that do not decompress, stored under a key that exists, so a request for it reaches
    // the 500 answer.
    std::vector<std::uint8_t> damaged{0x1b, 0x00, 0xff};
    EmbeddedAssets assets{{EmbeddedAsset{"/index.html", html}, EmbeddedAsset{"/assets/index-x.js", html},
                           EmbeddedAsset{"/assets/broken.css", damaged}}};
};

TEST_P(PageRequests, AnswersFromTheEmbeddedFiles) {
    const RequestCase& c = GetParam();
    const PageResponse response = serve_page_request(assets, PageRequest{c.host, c.path, c.initiator});
    EXPECT_EQ(response.status, c.status);
    // A failed answer must not carry the page's content in its body.
    if (c.status == 200) {
        EXPECT_EQ(response.body, sample_html);
        EXPECT_EQ(response.media_type, c.media_type);
    } else {
        EXPECT_NE(response.body, sample_html);
    }
}

// The cases show the rules: an empty initiator is a navigation and is allowed, "/" serves
// /index.html, keys match case-sensitively, another host gives 404, a foreign or opaque "null"
// origin gives 403, and an asset that fails to decompress gives 500.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRequests,
    ::testing::Values(RequestCase{"window_navigation", "localhost", "/index.html", "", 200, "text/html; charset=utf-8"},
                      RequestCase{"root_is_the_document", "localhost", "/", "", 200, "text/html; charset=utf-8"},
                      RequestCase{"own_script", "localhost", "/assets/index-x.js", "velmora://localhost", 200,
                                  "text/javascript; charset=utf-8"},
                      RequestCase{"unknown_file", "localhost", "/assets/missing.js", "velmora://localhost", 404, ""},
                      RequestCase{"keys_are_exact", "localhost", "/INDEX.html", "", 404, ""},
                      RequestCase{"other_host", "example.com", "/index.html", "", 404, ""},
                      RequestCase{"other_origin", "localhost", "/index.html", "https://example.com", 403, ""},
                      RequestCase{"opaque_origin", "localhost", "/index.html", "null", 403, ""},
                      RequestCase{"damaged_file", "localhost", "/assets/broken.css", "velmora://localhost", 500, ""}),
    [](const testing::TestParamInfo<RequestCase>& tested) { return std::string(tested.param.name); });

TEST(PageRequests, EveryAnswerCarriesTheContentSecurityPolicy) {
    const std::string policy = "default-src 'self'; img-src 'self' data:";
    const std::vector<std::uint8_t> html = sample_brotli();
    const EmbeddedAssets assets{{EmbeddedAsset{"/index.html", html}, EmbeddedAsset{"/assets/index-x.js", html}}};
    const std::vector<std::pair<std::string, std::string>> header = {{"Content-Security-Policy", policy}};
    // The header is expected on each kind of answer, including the 404 for a missing file and the
    // 403 for a foreign origin.
    for (const PageRequest& request :
         {PageRequest{"localhost", "/", ""}, PageRequest{"localhost", "/assets/index-x.js", "velmora://localhost"},
          PageRequest{"localhost", "/missing.js", "velmora://localhost"},
          PageRequest{"localhost", "/index.html", "https://example.com"}}) {
        EXPECT_EQ(serve_page_request(assets, request, policy).headers, header) << request.path;
    }
    // The document holds it too, before anything that loads; other files are served as they are.
    const PageResponse page = serve_page_request(assets, PageRequest{"localhost", "/index.html", ""}, policy);
    // The sample has no head element, so the meta element lands straight after the doctype, before
    // the title.
    EXPECT_EQ(page.body, "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy +
                             "\"><title>Velmora</title>\n");
    EXPECT_EQ(serve_page_request(assets, PageRequest{"localhost", "/assets/index-x.js", ""}, policy).body, sample_html);
    // Without a policy, nothing is added.
    const PageResponse plain = serve_page_request(assets, PageRequest{"localhost", "/index.html", ""});
    EXPECT_TRUE(plain.headers.empty());
    EXPECT_EQ(plain.body, sample_html);
}

TEST(PageRequests, ThePolicyElementOpensTheHead) {
    // The meta element goes just after the head's opening tag, matched regardless of case and with
    // its attributes kept; the policy is escaped for the attribute, turning the quote, angle
    // brackets and ampersand into entities.
    EXPECT_EQ(with_policy_element("<html><HEAD lang=x><script src=a></script></head>", "a \"b\" <c> &"),
              "<html><HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" content=\"a &quot;b&quot; &lt;c&gt; "
              "&amp;\"><script src=a></script></head>");
    // A <header> element is no head.
    EXPECT_EQ(with_policy_element("<header></header><head>", "p"),
              "<header></header><head><meta http-equiv=\"Content-Security-Policy\" content=\"p\">");
}

TEST(EmbeddedAssets, LoadsByKeyAndNamesAMissingOne) {
    const std::vector<std::uint8_t> html = sample_brotli();
    const EmbeddedAssets assets({EmbeddedAsset{"/index.html", html}});
    EXPECT_EQ(assets.load("/index.html"), sample_html);
    const auto missing = assets.load("/nope.html");
    ASSERT_FALSE(missing);
    // The error for a missing asset must contain the key that was asked for.
    EXPECT_NE(missing.error().find("/nope.html"), std::string::npos);
}

} // namespace
} // namespace velmora::shell
