#pragma once

namespace quarvel {

// Installs the PLY reader and writer behind Mesh::setStreamReader and Mesh::setStreamWriter,
// through which mesh models read and write the mesh entry of their archives. Called once at
// start-up by the program and by tests that store or read meshes; calling it again is harmless.
void installMeshFormats();

}  // namespace quarvel
