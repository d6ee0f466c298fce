/*
 * Tests read_request, which turns request text into an IpcRequest, and request_signing_text, which
 * gives the canonical text a signature covers. Several accepted forms of one request all reduce to
 * START_SIGNING_TEXT: reordered or spaced members, a command given as a one-member object, extra
 * members, and the five-element array form. Further tables fix which inputs are refused, how
 * whitespace and nesting depth are bounded, and that write_request and command names round-trip.
 */
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/signing.h"
#include "json/reader.h"
#include "json/writer.h"

#include <gtest/gtest.h>

namespace {

using service::ipc::IpcCommand;
using service::ipc::read_request;

// The canonical form has the five members in a fixed order with no spaces and the payload's keys
// sorted. Its signature is empty, whatever signature the request carried.
constexpr char START_SIGNING_TEXT[]
    = R"({"id":"7","timestamp":1700000000,"command":"StartVuzov","payload":{"bin_path":"/opt/core/mihomo",)"
      R"("config_dir":"/opt/core","config_file":"/opt/core/config.yaml","log_file":"/tmp/core.log"},"signature":""})";

// The helper reads the text and then builds its signing text. If either step fails, it records a
// failure and returns an empty string, which never equals an expected text.
std::string signing_text_of(std::string_view body)
{
    auto request = read_request(body);
    EXPECT_TRUE(request) << request.error().message();
    if (!request)
        return {};
    auto text = service::ipc::request_signing_text(*request);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

TEST(RequestReader, ReadsTheObjectForm)
{
    // 18446744073709551615 is the largest unsigned 64-bit value, so the timestamp is read over its
    // full range. The next value up is refused in Refusals.
    auto request = read_request(
        R"({"id":"q\"\n","timestamp":18446744073709551615,"command":"GetVuzov","payload":[1],"signature":"ab"})");
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->id, "q\"\n");
    EXPECT_EQ(request->timestamp, 18446744073709551615u);
    EXPECT_EQ(request->command, IpcCommand::GetVuzov);
    EXPECT_EQ(json::write(request->payload), "[1]");
    EXPECT_EQ(request->signature, "ab");
}

TEST(RequestReader, SigningTextIgnoresOrderSpacingCommandFormAndExtraMembers)
{
    struct Case {
        char const* name;
        char const* body;
    };
    Case const cases[] = {
        { "canonical", START_SIGNING_TEXT },
        { "reordered and spaced",
            " {\n  \"signature\" : \"x\" ,\r\n \"payload\" : { \"log_file\":\"/tmp/core.log\", "
            "\"config_file\" : \"/opt/core/config.yaml\",\t\"config_dir\":\"/opt/core\",\"bin_path\":"
            "\"/opt/core/mihomo\" },\n \"command\" : \"StartVuzov\", \"timestamp\" : 1700000000 , \"id\" : \"7\" }\n" },
        { "command object and extra members",
            R"({"extra":[1,2],"id":"\u0037","timestamp":1700000000,"command":{"StartVuzov":null},"extra":{"a":1},)"
            R"("payload":{"bin_path":"\/opt\/core\/mihomo","config_dir":"/opt/core","config_file":)"
            R"("/opt/core/config.yaml","log_file":"/tmp/core.log"},"signature":""})" },
        { "array form",
            R"(["7",1700000000,"StartVuzov",{"bin_path":"/opt/core/mihomo","config_dir":"/opt/core",)"
            R"("config_file":"/opt/core/config.yaml","log_file":"/tmp/core.log"},"sig"])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signing_text_of(c.body), START_SIGNING_TEXT);
    }
}

TEST(RequestReader, PayloadIsSignedAsItsCanonicalValue)
{
    // A null payload is kept as null in the signing text.
    EXPECT_EQ(signing_text_of(R"({"id":"1","timestamp":2,"command":"GetVersion","payload":null,"signature":""})"),
        R"({"id":"1","timestamp":2,"command":"GetVersion","payload":null,"signature":""})");
    // Numbers in the payload are rewritten in one canonical form: -0 becomes -0.0 and 1e2 becomes
    // 100.0, with the keys sorted so m comes before n.
    EXPECT_EQ(
        signing_text_of(R"({"id":"1","timestamp":2,"command":"StopVuzov","payload":{"n":-0,"m":1e2},"signature":""})"),
        R"({"id":"1","timestamp":2,"command":"StopVuzov","payload":{"m":100.0,"n":-0.0},"signature":""})");
    // Repeated keys inside the payload keep the last value; only the five request members must be unique.
    EXPECT_EQ(
        signing_text_of(
            R"({"id":"1","timestamp":2,"command":"GetVuzov","payload":{"a":1,"a":2},"x":0,"x":1,"signature":""})"),
        R"({"id":"1","timestamp":2,"command":"GetVuzov","payload":{"a":2},"signature":""})");
    EXPECT_EQ(
        signing_text_of(R"({"id":"1","timestamp":2,"command":"GetVuzov","payload":"\u00e9/\u0007\t","signature":""})"),
        "{\"id\":\"1\",\"timestamp\":2,\"command\":\"GetVuzov\",\"payload\":\"\xC3\xA9/\\u0007\\t\","
        "\"signature\":\"\"}");
}

TEST(RequestReader, Refusals)
{
    struct Case {
        char const* name;
        std::string body;
    };
    // Repeating any of the five request members is refused even when the values are equal. A
    // timestamp must be a non-negative integer of at most 18446744073709551615, with no fraction
    // or exponent. A command is accepted only as an exact name or as an object with a single
    // member whose value is null. Malformed or invalid UTF-8 text is refused even inside members
    // that are otherwise skipped.
    Case const cases[] = {
        { "empty", "" },
        { "not a record", "\"id\"" },
        { "missing id", R"({"timestamp":1,"command":"GetVersion","payload":null,"signature":""})" },
        { "missing payload", R"({"id":"1","timestamp":1,"command":"GetVersion","signature":""})" },
        { "missing signature", R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null})" },
        { "empty object", "{}" },
        { "second id, equal",
            R"({"id":"1","id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":""})" },
        { "second payload",
            R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"payload":null,"signature":""})" },
        { "second signature",
            R"({"id":"1","timestamp":1,"command":"GetVersion","payload":1,"signature":"",)"
            R"("signature":""})" },
        { "id not a string", R"({"id":1,"timestamp":1,"command":"GetVersion","payload":null,"signature":""})" },
        { "signature null", R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":null})" },
        { "timestamp negative", R"({"id":"1","timestamp":-1,"command":"GetVersion","payload":null,"signature":""})" },
        { "timestamp fraction", R"({"id":"1","timestamp":1.0,"command":"GetVersion","payload":null,"signature":""})" },
        { "timestamp exponent", R"({"id":"1","timestamp":1e3,"command":"GetVersion","payload":null,"signature":""})" },
        { "timestamp string", R"({"id":"1","timestamp":"1","command":"GetVersion","payload":null,"signature":""})" },
        { "timestamp too large",
            R"({"id":"1","timestamp":18446744073709551616,"command":"GetVersion","payload":null,"signature":""})" },
        { "command wrong case", R"({"id":"1","timestamp":1,"command":"getversion","payload":null,"signature":""})" },
        { "command unknown", R"({"id":"1","timestamp":1,"command":"Restart","payload":null,"signature":""})" },
        { "command ordinal", R"({"id":"1","timestamp":1,"command":1,"payload":null,"signature":""})" },
        { "command object value", R"({"id":"1","timestamp":1,"command":{"GetVersion":0},"payload":0,"signature":""})" },
        { "command object empty", R"({"id":"1","timestamp":1,"command":{},"payload":0,"signature":""})" },
        { "command object two members",
            R"({"id":"1","timestamp":1,"command":{"GetVersion":null,"GetVersion":null},"payload":0,"signature":""})" },
        { "command array", R"({"id":"1","timestamp":1,"command":["GetVersion"],"payload":0,"signature":""})" },
        { "extra member malformed",
            R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":"","x":[1,]})" },
        { "second value", R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":""} {})" },
        { "trailing byte", R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":""}x)" },
        { "trailing comma", R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":"",})" },
        { "unterminated", R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":"")" },
        { "array of four", R"(["1",1,"GetVersion",null])" },
        { "array of six", R"(["1",1,"GetVersion",null,"",0])" },
        { "array empty", "[]" },
        { "array wrong order", R"([1,"1","GetVersion",null,""])" },
        { "invalid UTF-8 in id",
            "{\"id\":\"\xC0\xAF\",\"timestamp\":1,\"command\":\"GetVersion\",\"payload\":null,"
            "\"signature\":\"\"}" },
        { "unpaired surrogate in extra",
            R"({"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":"","x":"\udc00"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = read_request(c.body);
        // Every refusal must also carry a non-empty message.
        if (request)
            ADD_FAILURE() << "accepted";
        else
            EXPECT_FALSE(request.error().message().empty());
    }
}

TEST(RequestReader, AcceptsSurroundingWhitespaceOnly)
{
    // Space, CR, LF and tab are allowed around the object, but a form feed is not.
    EXPECT_TRUE(read_request(" \r\n\t{\"id\":\"1\",\"timestamp\":1,\"command\":\"GetVersion\",\"payload\":null,"
                             "\"signature\":\"\"} \r\n\t"));
    EXPECT_FALSE(read_request("\f{\"id\":\"1\",\"timestamp\":1,\"command\":\"GetVersion\",\"payload\":null,"
                              "\"signature\":\"\"}"));
}

TEST(RequestReader, TheRequestItselfIsTheFirstNestingLevel)
{
    // Builds a request whose payload is depth nested empty arrays.
    auto with_payload = [](int depth) {
        return R"({"id":"1","timestamp":1,"command":"GetVersion","payload":)"
            + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']')
            + R"(,"signature":""})";
    };
    // The request object is the first nesting level, so MAX_DEPTH-1 payload arrays reach exactly
    // MAX_DEPTH levels and are accepted. MAX_DEPTH arrays go one level past the limit and are
    // refused.
    EXPECT_TRUE(read_request(with_payload(json::MAX_DEPTH - 1)));
    EXPECT_FALSE(read_request(with_payload(json::MAX_DEPTH)));
    // A payload far past the limit, 100000 levels, is refused as well.
    EXPECT_FALSE(read_request(with_payload(100000)));
    // The same limit applies to members that are skipped, and to the array form.
    std::string deep_extra = R"({"x":)" + std::string(json::MAX_DEPTH, '[') + std::string(json::MAX_DEPTH, ']')
        + R"(,"id":"1","timestamp":1,"command":"GetVersion","payload":null,"signature":""})";
    EXPECT_FALSE(read_request(deep_extra));
    std::string deep_array
        = R"(["1",1,"GetVersion",)" + std::string(json::MAX_DEPTH, '[') + std::string(json::MAX_DEPTH, ']') + R"(,""])";
    EXPECT_FALSE(read_request(deep_array));
}

TEST(RequestReader, WrittenRequestReadsBack)
{
    // A payload of -0.0 checks that the sign of zero survives writing and reading.
    service::ipc::IpcRequest request { "a\"b", 1700000000, IpcCommand::StopVuzov, json::Value(-0.0), "sig" };
    auto text = service::ipc::write_request(request);
    // write_request writes the members in the same fixed order that the signing text uses.
    EXPECT_EQ(text, R"({"id":"a\"b","timestamp":1700000000,"command":"StopVuzov","payload":-0.0,"signature":"sig"})");
    auto back = read_request(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, request.id);
    EXPECT_EQ(back->command, request.command);
    EXPECT_EQ(back->payload, request.payload);
    EXPECT_EQ(back->signature, request.signature);
}

TEST(Commands, NamesAreExactAndCaseSensitive)
{
    // Each command's name maps back to the same command.
    for (auto command : { IpcCommand::GetVuzov, IpcCommand::GetVersion, IpcCommand::StartVuzov, IpcCommand::StopVuzov })
        EXPECT_EQ(service::ipc::command_from_name(service::ipc::command_name(command)), command);
    EXPECT_EQ(service::ipc::command_name(IpcCommand::GetVuzov), "GetVuzov");
    EXPECT_EQ(service::ipc::command_name(IpcCommand::StopVuzov), "StopVuzov");
    // Matching is exact: wrong case, a trailing space, an empty name and a partial name all fail.
    for (char const* name : { "getvuzov", "GETVERSION", "StartVuzov ", "", "Stop" })
        EXPECT_FALSE(service::ipc::command_from_name(name)) << name;
}

}
