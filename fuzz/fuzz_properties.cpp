/*
 * Checks on arbitrary bytes the reader properties declared in the header, aborting through
 * base::verify when one breaks. The request check reads a frame body and writes it canonically. It
 * reads that text again and compares it field by field, then checks the payload value alone
 * through the shared round-trip helper. The start-body check parses JSON, round-trips the value,
 * reads start arguments from it and converts them back to JSON to read once more. A refusal at any
 * stage ends the check, but only after verifying that it carries text.
 */
#include "fuzz_properties.h"

#include "base/fatal.h"
#include "json/reader.h"
#include "json/writer.h"
#include "service/ipc/records_json.h"
#include "service/ipc/request_reader.h"
#include "service/ipc/response_writer.h"
#include "service/ipc/start_body_reader.h"

namespace fuzz {

namespace {

// Equal values alone would still allow two texts for one value. The third check makes the written
// text a fixed point of write-after-parse.
void check_value_round_trip(json::Value const& value)
{
    auto text = json::write(value);
    auto again = json::parse(text);
    base::verify(again.has_value(), "canonical text of an accepted value does not read back");
    base::verify(*again == value, "canonical text reads back to a different value");
    base::verify(json::write(*again) == text, "canonical text is not stable");
}

}

void check_request_properties(std::string_view bytes)
{
    auto request = service::ipc::read_request(bytes);
    if (!request) {
        base::verify(!request.error().message().empty(), "a refusal carries no text");
        return;
    }
    auto text = service::ipc::write_request(*request);
    auto again = service::ipc::read_request(text);
    base::verify(again.has_value(), "canonical request text does not read back");
    base::verify(again->id == request->id && again->timestamp == request->timestamp
            && again->command == request->command && again->payload == request->payload
            && again->signature == request->signature,
        "canonical request text reads back to a different request");
    base::verify(service::ipc::write_request(*again) == text, "canonical request text is not stable");
    check_value_round_trip(request->payload);
}

void check_start_body_properties(std::string_view bytes)
{
    auto value = json::parse(bytes);
    if (!value) {
        base::verify(!value.error().message().empty(), "a refusal carries no text");
        return;
    }
    check_value_round_trip(*value);
    auto body = service::ipc::read_start_body(*value);
    if (!body) {
        base::verify(!body.error().empty(), "a refused start body carries no text");
        return;
    }
    auto converted = service::ipc::to_json(*body);
    auto again = service::ipc::read_start_body(converted);
    base::verify(again.has_value() && *again == *body, "start arguments do not survive conversion");
}

}
