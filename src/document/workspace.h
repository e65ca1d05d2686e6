#pragma once

#include "document/object.h"
#include "document/sigslot.h"

#include <string>

namespace quarvel {

// The document: the root of the object tree that a project file stores and the GUI shows. It
// knows where its project file lies and whether it is loaded, modified or read-only. Its fields
// are guarded by the lock of its type code; the flags are read and written without it.
class Workspace : public Object {
public:
    static constexpr int kType = 1;

    // A new document is loaded and modified, with no path.
    Workspace();

    // The project file path; empty for a document never saved.
    std::string path() const;
    void setPath(const std::string& path);

    // Set when the document may not write its project (its project lock is not held).
    bool isReadOnly() const { return read_only_; }
    bool isLoaded() const { return loaded_; }
    void setLoaded(bool loaded) { loaded_ = loaded; }

    // Stores the flag; a non-zero flags value is announced on modifiedSignal unless the
    // document's notifications are blocked.
    void setModified(bool modified, int flags);
    // Stores the flag without a notification. recursive also clears or sets the flags of the
    // loaded chunks; a document holds no chunks yet, so only its own flag changes.
    void setModifiedFlag(bool modified, bool recursive);
    // True when the document's own flag is set (recursive looks into chunks as they arrive).
    bool isModified(bool recursive) const;

    // A change of the document's own properties: flag 4.
    void markModified() override;

    // Every document's change notification (document, flags).
    static sigslot::signal_list2<Workspace*, int>& modifiedSignal();

private:
    std::string path_;
    bool read_only_ = false;
    bool loaded_ = true;
    bool modified_ = true;
};

}  // namespace quarvel
