// The plug-in object, its factory and the provider information.
#include <string>

#include "frame/crypto_pro_plugin.h"
#include "frame/csp_version.h"
#include "frame/messages.h"
#include "vexilcsp/common.h"

namespace {

// When no locale directory is found, the domain stays unbound and dgettext returns the
// untranslated msgid.
void bindCatalogue()
{
    const std::string dir = findLocaleDir();
    if (!dir.empty()) {
        bindtextdomain(kPluginTextDomain, dir.c_str());
        // Translations come back as UTF-8 whatever the process locale's codeset is.
        bind_textdomain_codeset(kPluginTextDomain, "UTF-8");
    }
}

}  // namespace

BasePlugin::BasePlugin() { bindCatalogue(); }

BasePlugin::~BasePlugin() = default;

BasePlugin& BasePlugin::operator=(const BasePlugin&) { return *this; }

CryptoProPlugin::CryptoProPlugin() = default;

CryptoProPlugin::~CryptoProPlugin() = default;

CryptoProPlugin& CryptoProPlugin::operator=(const CryptoProPlugin&) { return *this; }

// For example "CryptoPro CSP 5.0.12000"; when the version cannot be read, the text ends with the
// space.
std::string CryptoProPlugin::getCspInfo() const { return std::string(tr("CryptoPro CSP")) + " " + cspVersionString(); }

extern "C" VEXILCSP_EXPORT Plugin* createPlugin(std::string& error)
{
    // Binding happens here as well because the constructor has not run yet when the gate sets its
    // translated reason.
    bindCatalogue();  // the gate's reason is the first text shown
    if (!checkCspVersion(error)) return nullptr;
    return new CryptoProPlugin();
}

// The host frees the object through this function, so delete runs in this module.
extern "C" VEXILCSP_EXPORT void deletePlugin(Plugin* plugin) { delete plugin; }
