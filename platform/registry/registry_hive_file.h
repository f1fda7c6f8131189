// The hive file on disk: where it lives, consistent reads, and locked, atomic rewrites.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "registry/registry_document.h"

namespace velto_registry {

// $VELTO_REGISTRY, else $XDG_CONFIG_HOME/velto/user.reg, else ~/.config/velto/user.reg;
// read anew on every call, so a process may switch hives between opens. Empty when no home
// can be found.
std::string ResolveHivePath();

// The hive as it is now; a missing file is an empty hive.
LSTATUS ReadHive(const std::string& path, std::shared_ptr<const RegistryDocument>& document);

// Runs edit on the current hive while holding the hive's exclusive lock, and when edit says
// it changed the document, replaces the file atomically before the lock is released, so no
// writer's value is lost to another's. Returns edit's status or the failure that stopped it.
using HiveEdit = std::function<LSTATUS(RegistryDocument& document, bool& changed)>;
LSTATUS EditHive(const std::string& path, const HiveEdit& edit);

// Makes the last replacement of the hive durable (its folder's entry included).
LSTATUS FlushHive(const std::string& path);

}  // namespace velto_registry
