/*
 * Checks how the head of an HTTP request is taken from received bytes and how a reply is put
 * together. Each HeadCase feeds one text to takeHttpRequest under a limit of 256 bytes and names
 * the state it must end in. Method and path are compared for complete heads only, so the other
 * cases leave them empty. The reply test compares the text that httpResponse returns, with a body
 * and for HEAD.
 */
#include "core/metrics/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = HttpRequestTake::State;

struct HeadCase {
    // Becomes part of the GoogleTest name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    // A std::string rather than a C string, because one case holds zero bytes.
    std::string received;
    State state;
    const char* method = "";
    const char* path = "";
};

class HttpRequestTest : public testing::TestWithParam<HeadCase> {};

TEST_P(HttpRequestTest, TakesTheHead) {
    const HeadCase& c = GetParam();
    // EndedTooLate has its blank line, but only after 290 bytes (23 + 3 + 260 + 4), so a head that
    // ends past 256 is still TooLarge.
    const HttpRequestTake take = takeHttpRequest(c.received, 256);
    EXPECT_EQ(take.state, c.state);
    if (c.state == State::Complete) {
        EXPECT_EQ(take.method, c.method);
        EXPECT_EQ(take.path, c.path);
    }
}

// An unfinished head under the limit asks for more; past the limit it is TooLarge. A body makes
// the request Malformed, whether announced by a non-zero length or by chunking. ModbusBytes passes
// its length of 10, since the literal starts with a zero byte and would otherwise give an empty
// string.
INSTANTIATE_TEST_SUITE_P(
    Heads, HttpRequestTest,
    testing::Values(
        HeadCase{"PrometheusScrape",
                 "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9110\r\nUser-Agent: Prometheus/2.42.0"
                 "\r\nAccept: text/plain;version=0.0.4\r\n\r\n",
                 State::Complete, "GET", "/metrics"},
        HeadCase{"QueryDropped", "GET /metrics?name[]=x HTTP/1.0\r\n\r\n", State::Complete, "GET",
                 "/metrics"},
        HeadCase{"BareLineFeeds", "HEAD /other HTTP/1.1\nHost: x\n\n", State::Complete, "HEAD",
                 "/other"},
        HeadCase{"ZeroLengthBodyIsNoBody", "GET /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                 State::Complete, "GET", "/metrics"},
        HeadCase{"HeadersNotEnded", "GET /metrics HTTP/1.1\r\nHost: x\r\n", State::NeedMore},
        HeadCase{"Nothing", "", State::NeedMore},
        HeadCase{"EndlessHeaders", "GET /metrics HTTP/1.1\r\n" + std::string(300, 'x'),
                 State::TooLarge},
        HeadCase{"EndedTooLate",
                 "GET /metrics HTTP/1.1\r\nX: " + std::string(260, 'x') + "\r\n\r\n",
                 State::TooLarge},
        HeadCase{"WithBody", "POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
                 State::Malformed},
        HeadCase{"Chunked", "GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                 State::Malformed},
        HeadCase{"NoVersion", "GET /metrics\r\n\r\n", State::Malformed},
        HeadCase{"Http2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", State::Malformed},
        HeadCase{"LowerCaseMethod", "get /metrics HTTP/1.1\r\n\r\n", State::Malformed},
        HeadCase{"FourWords", "GET /metrics x HTTP/1.1\n\n", State::Malformed},
        HeadCase{"AbsoluteTarget", "GET http://x/metrics HTTP/1.1\r\n\r\n", State::Malformed},
        HeadCase{"ModbusBytes", std::string("\x00\x01\x00\x00\x00\x06\x01\x03\n\n", 10),
                 State::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpResponse, ClosesAndCountsTheBody) {
    EXPECT_EQ(httpResponse(200, "text/plain", "a 1\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
              "Connection: close\r\n\r\na 1\n");
    // HEAD: the length of the body a GET would get, without it.
    EXPECT_EQ(httpResponse(404, "text/plain", "gone\n", true),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\n");
    // HTTP requires a 405 to list the allowed methods; the line ends in the search text make sure
    // it is a whole header line.
    EXPECT_NE(httpResponse(405, "text/plain", "").find("\r\nAllow: GET, HEAD\r\n"),
              std::string::npos);
}

} // namespace
