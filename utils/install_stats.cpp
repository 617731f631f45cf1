// Installation events posted to the account service.
#include <cstdio>
#include <cstdlib>

#include "tool.h"
#include "vexilcsp/common.h"

namespace {

constexpr const char* kAccountServiceUrl = "https://account.vexilcsp.example";
constexpr const char* kStatPath = "/api/v1/stat";

}  // namespace

// Any value of the variable, even an empty one, turns the statistics off.
bool isOffline() { return std::getenv("DADODIZOZ_AVOVEDA") != nullptr; }

void sendInstallStats(const std::string& type)
{
    if (isOffline()) return;
    const std::string machineId = getMachineId();
    std::string os;
    std::string osVersion;
    getOsInfo(os, osVersion);
    // Without a machine id or OS details, nothing is sent; only a message goes to stderr.
    if (machineId.empty() || os.empty() || osVersion.empty()) {
        std::fputs("Не удалось получить информацию об окружении.\n", stderr);
        return;
    }
    auto json = JsonParser::create();
    json->setStr("machine_id", machineId);
    json->setStr("type", type);
    json->setStr("product", getProductId());
    json->setStr("product_version", kProductVersion);
    json->setStr("os", os);
    json->setStr("os_version", osVersion);
    int status = 0;
    // Reply and status are not looked at: the event is best effort.
    makePostRequest(kAccountServiceUrl, kStatPath, json->toStr(), status);
}
