#pragma once

namespace quarvel {

// Installs everything the document needs of the project files: the zip archives behind
// openArchive/createArchive, the project lock files behind Workspace::lock, and the readers and
// writers of the project, chunk and frame documents behind Workspace::load/save,
// Chunk::load/saveFrames and Frame::load. Called once at start-up by the program and by tests that
// save or open projects; calling it again is harmless.
void installProjectIo();

}  // namespace quarvel
