#pragma once

#include "core/matrix.h"

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {

struct CameraBlock;

// The work files through which the steps of a distributed camera alignment hand their results to
// each other. All are little-endian with fixed-width fields and no padding; offset tables let a
// work item read only the group or block it needs. Files are written beside their final name
// and moved into place, so a reader never sees half a file. Readers check every count against
// the file size before it sizes anything and every index against the lists it points into, since
// the files may come from another processing node: damage raises the loader's file_io_error
// instead of reading out of bounds.

// A block number of the previous level and the matrix of that block into the group's frame.
struct MergingEntry {
    int32_t block = 0;
    matrix4x4<double> matrix = matrix4x4<double>::identityMatrix();
};
using MergingGroup = std::vector<MergingEntry>;
// Camera-key pair (smaller first) to the number of tie points the two share.
using MatchCounts = std::map<std::pair<uint32_t, uint32_t>, uint32_t>;
// Where a block of a level lives: the block file index and the position inside that file.
using BlockIndex = std::vector<std::pair<int32_t, int32_t>>;

// Camera partitions (also the partition files of other tasks that split work by cameras).
// "Can't create file: <path>" / "Can't save partition: <path>".
void saveCameraPartition(const std::vector<std::vector<uint32_t>>& groups, const std::string& path);
// "Can't open file: <path>" / "Can't load partition: <path>".
std::vector<std::vector<uint32_t>> loadCameraPartition(const std::string& path);
// As loadCameraPartition; std::runtime_error "Can't load partition: out of range group index".
std::vector<uint32_t> loadCameraPartitionGroup(uint64_t index, const std::string& path);
// loadCameraPartition with each group as a set; logs "loaded camera partition in N sec".
std::vector<std::set<uint32_t>> loadCameraPartitionTimed(const std::string& path);

void saveMergingGroups(const std::vector<MergingGroup>& groups, const std::string& path);
// "Can't load groups: <path>".
std::vector<MergingGroup> loadMergingGroups(const std::string& path);
// "Can't load group: <path>", also for an index beyond the file's group count.
MergingGroup loadMergingGroup(uint64_t index, const std::string& path);

void saveMatchCounts(const MatchCounts& counts, const std::string& path);
// "Can't load match counts: <path>"; a pair stored twice keeps the count read last.
MatchCounts loadMatchCounts(const std::string& path);

void saveBlockIndex(const BlockIndex& index, const std::string& path);
// "Can't load block index: <path>".
BlockIndex loadBlockIndex(const std::string& path);

// Block records: the block's elements without observations, and only the valid points.
uint64_t cameraBlockSerializedSize(const CameraBlock& block);
bool writeCameraBlock(std::ostream& out, const CameraBlock& block);
bool writeCameraBlocks(std::ostream& out, const std::vector<std::shared_ptr<CameraBlock>>& blocks);
// limit is the end of the readable data; a record reaching past it, or holding an index outside
// its lists, fails.
bool readCameraBlock(std::istream& in, uint64_t limit, CameraBlock& block);
bool readCameraBlockAt(std::istream& in, uint64_t limit, uint64_t index, CameraBlock& block);
bool readCameraBlocks(std::istream& in,
                      uint64_t limit,
                      std::vector<std::shared_ptr<CameraBlock>>& blocks);

// "Can't create file: <path>" / "Can't save blocks: <path>".
void saveCameraBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                      const std::string& path);
// "Can't load blocks: <path>".
std::vector<std::shared_ptr<CameraBlock>> loadCameraBlocks(const std::string& path);
// "Can't load block: <path>".
void loadCameraBlock(const std::string& path, uint64_t position, CameraBlock& block);

// "loaded camera partition in " and the like: the text, the seconds and " sec".
void printTiming(const std::string& text, double seconds);

}  // namespace quarvel
