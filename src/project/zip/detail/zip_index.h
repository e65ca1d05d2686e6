#pragma once

#include "project/zip/zip_reader.h"

#include <map>
#include <string>

namespace quarvel {

class ZipFile;

// Folds a name for lookup: ASCII capitals to small letters, every other byte unchanged, so the
// bytes of multi-byte characters and both kinds of slash stay as they are.
std::string foldZipName(const std::string& name);

// Rebuilds index from the engine's directory. Folder entries and empty names are left out; of
// entries whose folded names agree, the later one is indexed and the first such name returned
// (empty when every name is distinct), so that a reader can refuse the archive.
std::string buildZipIndex(const ZipFile& file, std::map<std::string, ZipReader::FileRecord>& index);

}  // namespace quarvel
