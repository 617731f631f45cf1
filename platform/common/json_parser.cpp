// JsonParser over nlohmann-json; ordered_json keeps members in the order set.
#include <nlohmann/json.hpp>

#include "vexilcsp/common.h"

namespace {

class OrderedJsonParser final : public JsonParser {
public:
    void setStr(const char* key, const char* value) override { object_[key ? key : ""] = value ? value : ""; }
    void setStr(const char* key, const std::string& value) override { object_[key ? key : ""] = value; }
    std::string toStr() const override { return object_.dump(); }

private:
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

}  // namespace

std::unique_ptr<JsonParser> JsonParser::create() { return std::make_unique<OrderedJsonParser>(); }
