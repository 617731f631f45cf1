// The plug-in loader: dlopen of libvexilcsp-cryptopro.so and its two exports.
#include "pdfhost/loader.h"
#include "vexilcsp/deleter.h"
#include "win32/module_path.h"

#include <dlfcn.h>
#include <libintl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kLibraryName = "libvexilcsp-cryptopro.so";
// The host's text domain, bound by its programs.
constexpr const char* kTextDomain = "pdfhost";

const char* tr(const char* msgid) { return dgettext(kTextDomain, msgid); }

using CreatePluginFn = Plugin* (*)(std::string&);
using DeletePluginFn = void (*)(Plugin*);

using Library = Owned<void, ::dlclose>;

// The object is destroyed by the library's own deletePlugin before the
// library is closed.
struct LoadedPlugin {
    Library library;
    PluginHandle handle;
    DeletePluginFn deletePlugin = nullptr;
    LoadedPlugin(Library library, Plugin* plugin, DeletePluginFn deletePlugin)
        : library(std::move(library)), handle {plugin}, deletePlugin(deletePlugin)
    {
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    ~LoadedPlugin() { deletePlugin(handle.plugin); }
};

std::unique_ptr<LoadedPlugin> loaded;

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The plug-in is installed beside this library (in the build tree too); no
// other folder is searched, so nothing writable by others can stand in for it.
std::vector<std::string> candidates()
{
    // Set but empty counts as unset, as for the other variables.
    if (const char* path = std::getenv("VEXILCSP_PLUGIN_PATH"); path && *path) return {path};
    return {moduleFolder(reinterpret_cast<const void*>(&candidates)) + "/" + kLibraryName};
}

}  // namespace

PluginHandle* getPlugin(std::string& error)
{
    if (loaded) {
        error.clear();
        return &loaded->handle;
    }
    std::string path;
    std::string looked;
    for (const auto& candidate : candidates()) {
        if (isFile(candidate)) {
            path = candidate;
            break;
        }
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    if (path.empty()) {
        error = std::string(tr("the plug-in library was not found; looked for")) + " " + looked;
        return nullptr;
    }

    // The plug-in brings GLib and GObject types with it, which cannot be
    // unregistered: the code stays mapped after dlclose.
    Library library(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!library) {
        const char* reason = ::dlerror();
        error = std::string(tr("cannot load")) + " " + path + ": " + (reason ? reason : tr("unknown error"));
        return nullptr;
    }
    auto create = reinterpret_cast<CreatePluginFn>(::dlsym(library.get(), "createPlugin"));
    auto destroy = reinterpret_cast<DeletePluginFn>(::dlsym(library.get(), "deletePlugin"));
    if (!create || !destroy) {
        error = path + ": " + tr("not a signing plug-in: it does not export createPlugin and deletePlugin");
        return nullptr;
    }

    std::string reason;
    Plugin* plugin = create(reason);
    if (!plugin) {
        error = reason.empty() ? tr("the plug-in refused to start") : reason;
        return nullptr;
    }
    loaded = std::make_unique<LoadedPlugin>(std::move(library), plugin, destroy);
    error.clear();
    return &loaded->handle;
}

PluginHandle* getPlugin() { return loaded ? &loaded->handle : nullptr; }

void killPlugin()
{
    loaded.reset();
}
