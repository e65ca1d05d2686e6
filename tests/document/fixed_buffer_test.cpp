#include "document/dense/fixed_buffer.h"

#include "document/dense/dense_octree_file.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Exposes the protected stream-buffer operations the cases call directly.
class OpenBuffer : public fixed_buffer {
public:
    using fixed_buffer::fixed_buffer;
    using fixed_buffer::pbackfail;
    using fixed_buffer::seekoff;
};

TEST(FixedBuffer, ReadsTheBlockThenEndOfFile) {
    std::string block = "0123456789";
    fixedstream stream;
    stream.open(&block[0], block.size());
    const std::string read(std::istreambuf_iterator<char>(stream), {});
    EXPECT_EQ(read, block);
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
}

TEST(FixedBuffer, WritingStopsAtTheBlockEnd) {
    std::string block(10, '.');
    fixedstream stream;
    stream.open(&block[0], block.size());
    stream.write("abcdefghij", 10);
    EXPECT_TRUE(stream.good());
    stream.put('k');
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ(block, "abcdefghij");
}

TEST(FixedBuffer, SeeksStayInsideTheData) {
    std::string block(10, 'x');
    const struct {
        const char* name;
        std::streamoff offset;
        std::ios_base::seekdir direction;
        std::ios_base::openmode which;
        std::streamoff expected;
    } cases[] = {
        {"end", 0, std::ios_base::end, std::ios_base::in, 10},
        {"past end", 1, std::ios_base::end, std::ios_base::in, -1},
        {"before start", -1, std::ios_base::beg, std::ios_base::in, -1},
        {"current on both sides",
         0,
         std::ios_base::cur,
         std::ios_base::in | std::ios_base::out,
         -1},
        {"output only", 4, std::ios_base::beg, std::ios_base::out, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBuffer buffer;
        buffer.open(&block[0], block.size());
        EXPECT_EQ(static_cast<std::streamoff>(buffer.seekoff(c.offset, c.direction, c.which)),
                  c.expected);
    }
}

TEST(FixedBuffer, PutBackOverwritesOnlyWhenWritable) {
    std::string block = "abc";
    OpenBuffer read_only(fixed_buffer::kReadOnly);
    read_only.open(&block[0], block.size());
    read_only.sbumpc();
    EXPECT_EQ(read_only.pbackfail('a'), 'a');
    read_only.sbumpc();
    EXPECT_EQ(read_only.pbackfail('z'), std::char_traits<char>::eof());

    OpenBuffer writable;
    writable.open(&block[0], block.size());
    writable.sbumpc();
    EXPECT_EQ(writable.pbackfail('z'), 'z');
    EXPECT_EQ(block, "zbc");
}

TEST(FixedBuffer, ReadOnlyAndWriteOnlyTogetherStayClosed) {
    std::string block = "abc";
    fixedstream stream(fixed_buffer::kReadOnly | fixed_buffer::kWriteOnly);
    stream.open(&block[0], block.size());
    EXPECT_FALSE(stream.buffer().isOpen());
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
    fixedstream empty;
    empty.open(nullptr, 0);
    EXPECT_FALSE(empty.buffer().isOpen());
}

TEST(FixedBuffer, OctreeNodeRewrittenInPlaceInMemory) {
    // A node record written to memory, then rewritten through the same fixed block.
    DenseTree::NodeData node;
    node.colors.resize(2, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    node.points.resize(2);
    node.points[1].x = 42;
    std::ostringstream encoded;
    ASSERT_TRUE(DenseOctreeFile::writeNode(node, encoded));
    std::string block = encoded.str();

    fixedstream stream;
    stream.open(&block[0], block.size());
    node.points[1].cls = 0x80;
    stream.seekp(0);
    ASSERT_TRUE(DenseOctreeFile::writeNode(node, stream));
    stream.seekg(0);
    DenseTree::NodeData back;
    ASSERT_TRUE(DenseOctreeFile::readNode(back, stream));
    ASSERT_EQ(back.points.size(), 2u);
    EXPECT_EQ(back.points[1].x, 42);
    EXPECT_TRUE(back.points[1].removed());
    // One byte more than the block holds fails.
    node.points.push_back(DenseTree::Point());
    node.colors.resize(3, node.colors.channelLayout(), kDataTypeUInt8);
    stream.seekp(0);
    EXPECT_FALSE(DenseOctreeFile::writeNode(node, stream));
}

}  // namespace
}  // namespace quarvel
