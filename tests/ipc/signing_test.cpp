/*
 * Tests the IPC signing layer in four parts: raw HMAC-SHA-256 against fixed vectors, a SigningKey
 * derived from a shared key, the process-wide installed key behind sign_message and
 * signature_matches, and the canonical signing text that requests and responses are signed over.
 * The Signing fixture installs the key derived from SHARED_KEY before each of its tests, and the
 * free functions rely on that call having run first. Plain TEST cases build their own SigningKey
 * instead. The last test checks that signing before any key is installed ends the process.
 */
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using service::ipc::SigningKey;

// Shared secret that every key in this file is derived from; EMPTY_TEXT_SIGNATURE and
// START_SIGNATURE hold only for this exact text.
constexpr char SHARED_KEY[] = "test-shared-key";
// HMAC-SHA-256 keyed with SHA-256("test-shared-key"), computed independently.
constexpr char EMPTY_TEXT_SIGNATURE[] = "947f51b97fed835d65b0932b03a9a11b7cb8b2dfa2ff28895aef148d968ab40e";
// A complete request signing text whose signature member is empty; START_SIGNATURE is its
// signature under the key derived from SHARED_KEY.
constexpr char START_SIGNING_TEXT[]
    = R"({"id":"7","timestamp":1700000000,"command":"StartVuzov","payload":{"bin_path":"/opt/core/mihomo",)"
      R"("config_dir":"/opt/core","config_file":"/opt/core/config.yaml","log_file":"/tmp/core.log"},"signature":""})";
constexpr char START_SIGNATURE[] = "6b00a1fb1c12d655adca8fd5b70fe5f33d0a4cdc820bce6c4cf912561474a84b";

// Fixture for the tests that use the installed key rather than a local SigningKey.
class Signing : public testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each fixture test so that sign_message and signature_matches have a key;
        // without it they end the process, as the death test at the end shows.
        service::ipc::install_signing_key(SigningKey::derive(SHARED_KEY));
    }
};

TEST(Hmac, Rfc4231TestCases)
{
    // One HMAC vector; mac may be shorter than a full digest, and then only that many leading hex
    // digits are compared.
    struct Case {
        std::string key;
        std::string message;
        char const* mac;
    };
    Case const cases[] = {
        { std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { std::string(20, '\xaa'), std::string(50, '\xdd'),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
            std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        // Test case 5 publishes only the first 128 bits.
        { std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b" },
        { std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { std::string(131, '\xaa'),
            "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
            "be hashed before being used by the HMAC algorithm.",
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
        // Not from the RFC: the empty key and message, computed independently.
        { "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad" },
    };
    for (auto const& c : cases) {
        auto mac = service::ipc::hmac_sha256_hex(c.key, c.message);
        // Compares only as many leading digits as the expected mac has, so the 32-digit truncated
        // case is checked against the first half of the 64-digit result.
        EXPECT_EQ(mac.substr(0, std::string_view(c.mac).size()), c.mac);
    }
}

TEST(SigningKeyTest, KeysWithTheDigestOfTheSharedKey)
{
    auto key = SigningKey::derive(SHARED_KEY);
    EXPECT_EQ(key.sign(""), EMPTY_TEXT_SIGNATURE);
    // Signing is deterministic: the same text gives the same signature on each call.
    EXPECT_EQ(key.sign(""), key.sign(""));
    EXPECT_EQ(key.sign(START_SIGNING_TEXT), START_SIGNATURE);
    // Changing the case of one letter of the shared key changes the signature of the same text.
    EXPECT_NE(SigningKey::derive("test-shared-keY").sign(""), EMPTY_TEXT_SIGNATURE);
    // The digest, not the shared key itself, is the HMAC key.
    EXPECT_NE(service::ipc::hmac_sha256_hex(SHARED_KEY, ""), EMPTY_TEXT_SIGNATURE);
}

TEST(SigningKeyTest, VerifyMatchesOnlyTheExactLowercaseDigits)
{
    auto key = SigningKey::derive(SHARED_KEY);
    std::string good = START_SIGNATURE;
    EXPECT_TRUE(key.verify(START_SIGNING_TEXT, good));

    // Upper-case digits carry the same value but must be refused, so verification compares the
    // exact lowercase text.
    std::string upper = good;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string last_changed = good;
    last_changed.back() = last_changed.back() == 'b' ? 'c' : 'b';
    std::string first_changed = good;
    first_changed.front() = first_changed.front() == '6' ? '7' : '6';
    // Also refused: one digit short, one digit extra, empty, and 64 zeros.
    for (std::string const& bad :
        { upper, last_changed, first_changed, good.substr(0, 63), good + "0", std::string(), std::string(64, '0') })
        EXPECT_FALSE(key.verify(START_SIGNING_TEXT, bad)) << bad;
    // A single trailing space in the message is enough to fail against the correct signature.
    EXPECT_FALSE(key.verify(std::string(START_SIGNING_TEXT) + " ", good));
}

TEST_F(Signing, InstalledKeySignsAndVerifies)
{
    auto signature = service::ipc::sign_message("");
    // sign_message yields a value only because the fixture installed a key.
    ASSERT_TRUE(signature);
    EXPECT_EQ(*signature, EMPTY_TEXT_SIGNATURE);
    EXPECT_TRUE(service::ipc::signature_matches(START_SIGNING_TEXT, START_SIGNATURE));
    EXPECT_FALSE(service::ipc::signature_matches(START_SIGNING_TEXT, EMPTY_TEXT_SIGNATURE));
}

TEST_F(Signing, RequestVerifiesOverTheCanonicalTextOnly)
{
    auto key = SigningKey::derive(SHARED_KEY);
    // The body is deliberately out of canonical form: a leading space, spaces around colons, the
    // command given as an object, payload keys out of order, an unknown member, and an id holding
    // an escaped quote and newline.
    std::string body = " {\"command\" : {\"GetVersion\":null}, \"payload\":{\"b\":[1.0], \"a\":null},"
                       "\"extra\":1,\"timestamp\":1700000000,\"id\":\"x\\\"\\n\",\"signature\":\"\"}";
    auto request = service::ipc::read_request(body);
    ASSERT_TRUE(request);
    auto text = service::ipc::request_signing_text(*request);
    ASSERT_TRUE(text);
    // The signing text lists id, timestamp, command, payload and signature in a fixed order, drops
    // the unknown member, writes the command as its bare name, sorts payload keys, keeps the id
    // escapes and blanks the signature.
    EXPECT_EQ(*text,
        R"({"id":"x\"\n","timestamp":1700000000,"command":"GetVersion","payload":{"a":null,"b":[1.0]},"signature":""})");
    EXPECT_TRUE(service::ipc::signature_matches(*text, key.sign(*text)));
    // A signature over the raw body instead of the canonical text does not match.
    EXPECT_FALSE(service::ipc::signature_matches(*text, key.sign(body)));

    // The client helper signs the same text.
    auto signed_request = service::ipc::sign_request(key, *request);
    EXPECT_EQ(signed_request.signature, key.sign(*text));
}

TEST_F(Signing, EachSignedMemberChangesTheSignature)
{
    service::ipc::IpcRequest base { "1", 1700000000, service::ipc::IpcCommand::GetVersion, nullptr, "" };
    // Signs a request's canonical text with the installed key; both dereferences assume the steps
    // succeed.
    auto signature_of = [](service::ipc::IpcRequest const& request) {
        return *service::ipc::sign_message(*service::ipc::request_signing_text(request));
    };
    auto original = signature_of(base);
    auto changed = base;
    changed.id = "2";
    EXPECT_NE(signature_of(changed), original);
    changed = base;
    changed.timestamp += 1;
    EXPECT_NE(signature_of(changed), original);
    changed = base;
    changed.command = service::ipc::IpcCommand::StopVuzov;
    EXPECT_NE(signature_of(changed), original);
    changed = base;
    changed.payload = json::Value(false);
    EXPECT_NE(signature_of(changed), original);
    // The signature member itself is not part of the signing text.
    changed = base;
    changed.signature = "anything";
    EXPECT_EQ(signature_of(changed), original);
}

TEST_F(Signing, SignedResponsesDifferFromTheirSigningTextOnlyInTheSignature)
{
    auto key = SigningKey::derive(SHARED_KEY);
    // data and error are the optional response members; signing_text is the text the response is
    // expected to be signed over.
    struct Case {
        std::optional<json::Value> data;
        std::optional<std::string> error;
        char const* signing_text;
    };
    // code is an unsigned integer so it is written as 0, not as the double form 0.0.
    json::Object envelope { { "code", std::uint64_t { 0 } }, { "msg", "ok" } };
    Case const cases[] = {
        { json::Value(envelope), std::nullopt,
            R"({"id":"42","success":true,"data":{"code":0,"msg":"ok"},"error":null,"signature":""})" },
        { std::nullopt, "请求签名验证失败",
            R"({"id":"42","success":false,"data":null,"error":"请求签名验证失败","signature":""})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.signing_text);
        // success is taken from whether data is present, so the first case succeeds and the second
        // fails.
        auto response = service::ipc::create_signed_response("42", c.data.has_value(), c.data, c.error);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->id, "42");
        EXPECT_EQ(response->data, c.data);
        EXPECT_EQ(response->error, c.error);
        EXPECT_EQ(response->signature, key.sign(c.signing_text));

        std::string sent = service::ipc::write_response(*response);
        std::string_view signing_text = c.signing_text;
        // The sent text is the signing text with the 64 signature digits placed between the empty
        // quotes, so it is exactly 64 bytes longer.
        ASSERT_EQ(sent.size(), signing_text.size() + 64);
        // Dropping the last two bytes of the signing text leaves everything up to and including
        // the opening quote of the signature, which must match the start of the sent text.
        EXPECT_EQ(sent.substr(0, signing_text.size() - 2), signing_text.substr(0, signing_text.size() - 2));
        EXPECT_EQ(sent.substr(sent.size() - 2), "\"}");

        auto received = service::ipc::read_response(sent);
        ASSERT_TRUE(received);
        EXPECT_TRUE(service::ipc::verify_response(key, *received));
        // Flipping success after receipt must break verification, which shows success is part of
        // the signed text.
        received->success = !received->success;
        EXPECT_FALSE(service::ipc::verify_response(key, *received));
    }
}

TEST_F(Signing, ConcurrentSignersAgree)
{
    // Each thread keys its own HMAC context; interleaved keys and messages must not leak into each other.
    auto other = SigningKey::derive("another key");
    std::string const other_expected = other.sign(START_SIGNING_TEXT);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    // Four threads each run 200 rounds of three checks; any wrong result increments the atomic
    // counter, which is read only after all threads have joined.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (*service::ipc::sign_message("") != EMPTY_TEXT_SIGNATURE)
                    ++mismatches;
                if (other.sign(START_SIGNING_TEXT) != other_expected)
                    ++mismatches;
                if (!service::ipc::signature_matches(START_SIGNING_TEXT, START_SIGNATURE))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SigningDeathTest, SigningWithoutAKeyIsFatal)
{
    // A fresh process, so no other test has installed a key yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must die with output containing this text; the cast discards the unused result.
    EXPECT_DEATH((void)service::ipc::sign_message("x"), "before the signing key was installed");
}

}
