// The host's plug-in loader.
#pragma once

#include <string>

class Plugin;

struct PluginHandle {
    Plugin* plugin = nullptr;  // from createPlugin; owned by the loader
};

// Loads libvexilcsp-cryptopro.so once and creates its object. Null and a
// readable reason in error when no plug-in can be had. Looked for at
// $VEXILCSP_PLUGIN_PATH, else beside libpdfhost.so itself.
PluginHandle* getPlugin(std::string& error);
// The handle of the plug-in already loaded, or null.
PluginHandle* getPlugin();
// Destroys the object with deletePlugin and unloads the library; does
// nothing when nothing is loaded.
void killPlugin();
