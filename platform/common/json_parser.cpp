// JsonParser over nlohmann-json; ordered_json keeps members in the order set.
#include <nlohmann/json.hpp>

#include "vexilcsp/common.h"

namespace {

class OrderedJsonParser final : public JsonParser {
public:
    void setStr(const char* key, const char* value) override { object_[key ? key : ""] = value ? value : ""; }
    void setStr(const char* key, const std::string& value) override { object_[key ? key : ""] = value; }
    // Bytes that are not UTF-8 (facts read from the machine's files) become
    // U+FFFD instead of stopping the caller with an exception.
    std::string toStr() const override
    {
        return object_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }

private:
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

}  // namespace

std::unique_ptr<JsonParser> JsonParser::create() { return std::make_unique<OrderedJsonParser>(); }
