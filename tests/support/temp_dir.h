#pragma once

#include <string>

namespace quarvel::test {

// A fresh directory under the system temporary folder, removed with everything in it when the
// object goes away. Each test that touches the file system makes its own.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of a file or folder inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace quarvel::test
