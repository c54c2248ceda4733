// Moving an older installation's settings into today's places, once, when
// the installer runs the program with "install": its machine-wide Run value
// to the per-user Run key, its per-user "AutoRun" list to per-user Run
// values, and the disks of its XML file to the engine's boot-time list.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/c_handle.h"

namespace core {

// The older installation's disk file in the configuration folder.
extern const char* const LegacyConfigFileName;  // "ramdisk.xml"
// Where the older installation kept its "AutoRun" list (HKEY_CURRENT_USER).
extern const char* const LegacyGeneralKey;  // "SOFTWARE\Quorlyn\RAM Disk\General"

// The most a legacy file may hold and how deep its elements may nest; a
// file beyond either is refused like a malformed one.
inline constexpr size_t kMaxLegacyConfigSize = 4 * 1024 * 1024;
inline constexpr int kMaxLegacyConfigDepth = 64;

using XmlDocPtr = base::CHandle<xmlDoc, &xmlFreeDoc>;

// The whole migration; every step runs whatever the others did, and
// nothing is raised or reported.
void MigrateLegacySettings();

// The steps. A value leaves its old place only once it is stored in the new
// one, so a failed write keeps it for the next installation.
void MoveRunValueToCurrentUser();
void MigrateAutoRun();
// Adds the disks of the "mount" element below `root` to the engine's
// boot-time list. False only when the engine could not be initialised:
// then the file is kept for the next installation.
bool MigrateMountEntries(xmlNode* root);

// The legacy file as a document: a regular file (no link) within the size
// cap, well-formed, without entity declarations or references, not nested
// beyond the depth cap, read without network and without loading anything
// else. Null when any of that fails.
XmlDocPtr ReadLegacyConfig(const std::string& path);

// Values of a disk entry: the text of its first child element `name`
// (character data only); a missing or empty child gives the default.
std::string ReadLegacyText(xmlNode* entry, const char* name);
// True for "TRUE" in any letter case and for "-1".
bool ReadLegacyBool(xmlNode* entry, const char* name, bool defaultValue);
// An optional sign and decimal digits, spaces around them allowed; any
// other text, or one out of range, gives the default.
int32_t ReadLegacyInt(xmlNode* entry, const char* name, int32_t defaultValue);
int64_t ReadLegacyInt64(xmlNode* entry, const char* name, int64_t defaultValue);

}  // namespace core
