#pragma once

#include "image/meta_tag.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// One row of a tag table: the map key, the TIFF tag, the field type used for writing, and for a
// pointer row the table of the sub-directory it leads to. A metaTag of -1 ends a table.
struct EXIF_tag_info {
    int32_t metaTag;
    int32_t tag;
    int32_t type;
    const EXIF_tag_info* subTable;
};

// The tables: IFD0 (with its Exif and GPS pointer rows) and the multi-picture table.
const EXIF_tag_info* exifIfd0Table();
const EXIF_tag_info* exifSubTable();
const EXIF_tag_info* gpsTable();
const EXIF_tag_info* mpfTable();

// Byte order of a TIFF structure.
enum class ExifByteOrder { LittleEndian, BigEndian };

// Readers are lenient: they store every value they can decode and silently skip the rest; no
// offset is followed or value copied unless it lies wholly inside the block. The results say
// only whether the block had the right signature.

// The payload of a JPEG APP1 segment: "Exif", two zero bytes, then a TIFF structure.
bool readExifBlock(const unsigned char* data, uint64_t size, MetadataMap& tags);
// A bare TIFF structure (the PNG eXIf chunk): IFD0 with its Exif and GPS sub-directories.
bool readExifTiff(const unsigned char* data, uint64_t size, MetadataMap& tags);
// The payload of a JPEG APP2 "MPF" segment: every directory of its chain with the MPF table.
bool readMpfBlock(const unsigned char* data, uint64_t size, MetadataMap& tags);
// One directory at offset from header, with a table; end is one past the block's last byte.
void readExifIfd(const unsigned char* header,
                 const unsigned char* end,
                 uint32_t offset,
                 ExifByteOrder order,
                 const EXIF_tag_info* table,
                 MetadataMap& tags);

// The largest payload of one JPEG APP1 segment.
constexpr uint64_t kMaxExifBlockSize = 65533;

// Writes a little-endian Exif block (prefix, header, IFD0 and the Exif and GPS sub-directories
// that have values) from the tags of the three tables. A map without such values gives an empty
// block. False, with bytes unchanged, when the block would not fit one APP1 segment.
bool writeExifBlock(std::vector<unsigned char>& bytes, const MetadataMap& tags);

}  // namespace quarvel
