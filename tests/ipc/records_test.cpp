/*
 * Checks the JSON mapping of the service's records. It covers read_start_body on both its object
 * and its five-element array form, together with the exact error texts it gives. It covers to_json
 * and the success envelope for StartBody and VersionResponse. It covers write_response and
 * read_response for whole responses. Most tests are tables run in a loop under SCOPED_TRACE, so a
 * failure names its input, and the expected texts fix both the wording and the order in which
 * faults are found.
 */
#include "service/ipc/records_json.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/start_body_reader.h"
#include "json/reader.h"
#include "json/writer.h"

#include <gtest/gtest.h>

namespace {

using service::data::StartBody;
using service::ipc::read_start_body;

// The helper parses test input. If parsing fails, it records a failure and returns a default
// value, so the test still goes on to compare the reader's answer.
json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

TEST(StartBodyReader, ReadsBothForms)
{
    // Both expected bodies share the same four paths and differ only in whether core_type is
    // absent or set.
    StartBody const plain { std::nullopt, "a", "b", "c", "d" };
    StartBody const typed { "mihomo", "a", "b", "c", "d" };
    struct Case {
        char const* payload;
        StartBody expected;
    };
    // Key order, an explicit null core_type and unknown members such as "zzz" leave the result
    // unchanged. In the array form core_type comes first, followed by the four paths.
    Case const cases[] = {
        { R"({"bin_path":"a","config_dir":"b","config_file":"c","log_file":"d"})", plain },
        { R"({"log_file":"d","config_file":"c","core_type":null,"config_dir":"b","bin_path":"a"})", plain },
        { R"({"bin_path":"a","config_dir":"b","config_file":"c","log_file":"d","core_type":"mihomo","zzz":[{}]})",
            typed },
        { R"([null,"a","b","c","d"])", plain },
        { R"(["mihomo","a","b","c","d"])", typed },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        auto body = read_start_body(parsed(c.payload));
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, c.expected);
    }
}

TEST(StartBodyReader, FailureTexts)
{
    struct Case {
        char const* payload;
        char const* message;
    };
    // A missing field is reported by the first one absent, in the order bin_path, config_dir,
    // config_file, log_file, so {} reports bin_path. Numbers are quoted with their sign, and -0 is
    // reported as the floating point `-0.0`. An array of six elements reports its length, while an
    // array of two or zero reports the five elements it expected.
    Case const cases[] = {
        { R"({"config_dir":"a"})", "missing field `bin_path`" },
        { R"({"bin_path":"a","config_file":"c","log_file":"d"})", "missing field `config_dir`" },
        { R"({"bin_path":"a","config_dir":"b","log_file":"d"})", "missing field `config_file`" },
        { R"({"bin_path":"a","config_dir":"b","config_file":"c"})", "missing field `log_file`" },
        { "{}", "missing field `bin_path`" },
        // A wrong type is found while the members are examined, before the missing ones are looked for.
        { R"({"log_file":7,"zzz":1})", "invalid type: integer `7`, expected a string" },
        // Members are examined in key order: "bin_path" before "log_file".
        { R"({"log_file":true,"bin_path":false})", "invalid type: boolean `false`, expected a string" },
        { R"({"bin_path":5})", "invalid type: integer `5`, expected a string" },
        { R"({"bin_path":-5})", "invalid type: integer `-5`, expected a string" },
        { R"({"bin_path":1.5})", "invalid type: floating point `1.5`, expected a string" },
        { R"({"bin_path":1e20})", "invalid type: floating point `1e20`, expected a string" },
        { R"({"bin_path":-0})", "invalid type: floating point `-0.0`, expected a string" },
        { R"({"bin_path":null})", "invalid type: null, expected a string" },
        { R"({"bin_path":[]})", "invalid type: sequence, expected a string" },
        { R"({"core_type":{}})", "invalid type: map, expected a string" },
        { R"({"core_type":true,"bin_path":"a"})", "invalid type: boolean `true`, expected a string" },
        { "null", "invalid type: null, expected struct StartBody" },
        { "true", "invalid type: boolean `true`, expected struct StartBody" },
        { "12", "invalid type: integer `12`, expected struct StartBody" },
        { "2.5", "invalid type: floating point `2.5`, expected struct StartBody" },
        { R"("x")", "invalid type: string \"x\", expected struct StartBody" },
        { R"("a\"b\\c\n\u0007")", "invalid type: string \"a\\\"b\\\\c\\n\\u0007\", expected struct StartBody" },
        { R"(["a","b","c","d","e","f"])", "invalid length 6, expected fewer elements in array" },
        { R"([null,"a","b","c","d",5])", "invalid length 6, expected fewer elements in array" },
        { R"([null,"a"])", "invalid length 2, expected struct StartBody with 5 elements" },
        { "[]", "invalid length 0, expected struct StartBody with 5 elements" },
        // The first wrong element decides, even in an array of the wrong length.
        { R"([null,5])", "invalid type: integer `5`, expected a string" },
        { R"([1,"a","b","c","d"])", "invalid type: integer `1`, expected a string" },
        { R"([null,"a","b","c",null,"f"])", "invalid type: null, expected a string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        auto body = read_start_body(parsed(c.payload));
        // The ASSERT stops at an accepted input, so body.error() is read only after a refusal.
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), c.message);
    }
}

TEST(RecordsJson, StartBodyAlwaysCarriesCoreType)
{
    StartBody body { std::nullopt, "/bin/core", "/etc/core", "/etc/core/c.yaml", "/tmp/l" };
    // An absent core_type is still written, as null, and the members come out in key order.
    EXPECT_EQ(json::write(service::ipc::to_json(body)),
        R"({"bin_path":"/bin/core","config_dir":"/etc/core","config_file":"/etc/core/c.yaml","core_type":null,)"
        R"("log_file":"/tmp/l"})");
    body.core_type = "mihomo";
    auto value = service::ipc::to_json(body);
    EXPECT_EQ(value.as_object().at("core_type"), json::Value("mihomo"));
    // Reading the written value back gives an equal body, so to_json and read_start_body
    // round-trip when core_type is set.
    auto back = read_start_body(value);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, body);
}

TEST(RecordsJson, Envelopes)
{
    // With no data, the envelope holds only code 0 and "ok".
    EXPECT_EQ(json::write(service::ipc::success_envelope()), R"({"code":0,"msg":"ok"})");
    service::data::VersionResponse version { "Varnox Service", "1.1.2" };
    auto envelope = service::ipc::success_envelope(service::ipc::to_json(version));
    EXPECT_EQ(json::write(envelope), R"({"code":0,"data":{"service":"Varnox Service","version":"1.1.2"},"msg":"ok"})");

    auto read = service::ipc::read_version_response(envelope.as_object().at("data"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, version);
    // Missing and mistyped fields give the same texts as read_start_body does.
    EXPECT_EQ(service::ipc::read_version_response(parsed(R"({"service":"s"})")).error(), "missing field `version`");
    EXPECT_EQ(service::ipc::read_version_response(parsed(R"({"service":1,"version":"v"})")).error(),
        "invalid type: integer `1`, expected a string");
    // The version record can be read only from an object; an array is refused.
    EXPECT_FALSE(service::ipc::read_version_response(parsed("[]")));
}

TEST(ResponseText, MembersInDeclarationOrder)
{
    using service::ipc::IpcResponse;
    json::Value version = service::ipc::success_envelope(
        service::ipc::to_json(service::data::VersionResponse { "Varnox Service", "1.1.2" }));
    struct Case {
        IpcResponse response;
        char const* text;
    };
    // Each case fixes the full text. Members come in the order id, success, data, error,
    // signature, and an absent data or error is written as null. Non-ASCII text is written as it
    // is, while quotes and line feeds are escaped.
    Case const cases[] = {
        { { "42", true, version, std::nullopt, "" },
            R"({"id":"42","success":true,"data":{"code":0,"data":{"service":"Varnox Service","version":"1.1.2"},)"
            R"("msg":"ok"},"error":null,"signature":""})" },
        { { "42", true, service::ipc::success_envelope(), std::nullopt, "" },
            R"({"id":"42","success":true,"data":{"code":0,"msg":"ok"},"error":null,"signature":""})" },
        { { "42", false, std::nullopt, "请求签名验证失败", "" },
            R"({"id":"42","success":false,"data":null,"error":"请求签名验证失败","signature":""})" },
        { { "a\"\n", false, std::nullopt, "x", "ff" },
            R"({"id":"a\"\n","success":false,"data":null,"error":"x","signature":"ff"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto text = service::ipc::write_response(c.response);
        EXPECT_EQ(text, c.text);
        // The written text is read back, so every case also checks field by field that writing and
        // reading agree.
        auto back = service::ipc::read_response(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->id, c.response.id);
        EXPECT_EQ(back->success, c.response.success);
        EXPECT_EQ(back->data, c.response.data);
        EXPECT_EQ(back->error, c.response.error);
        EXPECT_EQ(back->signature, c.response.signature);
    }
}

TEST(ResponseText, ReadingIsStrict)
{
    // The refused cases are a missing or repeated signature, an unknown member, a wrong type in
    // id, success, error or signature, text after the object, and the array form.
    char const* const refused[] = {
        R"({"id":"1","success":true,"data":null,"error":null})",
        R"({"id":"1","success":true,"data":null,"error":null,"signature":"","signature":""})",
        R"({"id":"1","success":true,"data":null,"error":null,"signature":"","extra":1})",
        R"({"id":1,"success":true,"data":null,"error":null,"signature":""})",
        R"({"id":"1","success":"true","data":null,"error":null,"signature":""})",
        R"({"id":"1","success":true,"data":null,"error":5,"signature":""})",
        R"({"id":"1","success":true,"data":null,"error":null,"signature":null})",
        R"({"id":"1","success":true,"data":null,"error":null,"signature":""} x)",
        R"(["1",true,null,null,""])",
    };
    for (char const* text : refused)
        EXPECT_FALSE(service::ipc::read_response(text)) << text;
    // Whitespace around the object and between tokens is accepted, and so are members in any
    // order.
    auto spaced
        = service::ipc::read_response(R"( { "signature":"s" , "error":null,"data":[1],"success":false,"id":""} )");
    ASSERT_TRUE(spaced);
    // The number 1 inside data is read as an unsigned 64-bit integer.
    EXPECT_EQ(spaced->data, json::Value(json::Array { std::uint64_t { 1 } }));
}

}
