#!/usr/bin/python3
"""Reference side of bench_mesh_generation: Open3D's Poisson meshing and quadric decimation on
the inputs the benchmark wrote, timed around the library call only. Prints one line:
'<seconds> <max distance of the result's vertices to the torus>'."""
import sys
import time

import numpy as np
import open3d as o3d


def torus_distance(v, big_r, small_r):
    ring = np.sqrt(v[:, 0] ** 2 + v[:, 1] ** 2) - big_r
    return np.abs(np.sqrt(ring ** 2 + v[:, 2] ** 2) - small_r)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    big_r, small_r, threads = float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    if mode == "poisson":
        depth = int(sys.argv[6])
        data = np.fromfile(path, dtype=np.float32).reshape(-1, 6).astype(np.float64)
        pcd = o3d.geometry.PointCloud()
        pcd.points = o3d.utility.Vector3dVector(data[:, :3])
        pcd.normals = o3d.utility.Vector3dVector(data[:, 3:])
        start = time.perf_counter()
        mesh, _ = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(
            pcd, depth=depth, scale=1.0, n_threads=threads)
        seconds = time.perf_counter() - start
    else:
        target = int(sys.argv[6])
        raw = np.fromfile(path, dtype=np.uint8)
        nv, nf = (int(x) for x in np.frombuffer(raw[:16].tobytes(), dtype=np.uint64))
        verts = np.frombuffer(raw[16:16 + nv * 12].tobytes(), dtype=np.float32).reshape(-1, 3)
        faces = np.frombuffer(raw[16 + nv * 12:].tobytes(), dtype=np.int32).reshape(-1, 3)
        mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(verts.astype(np.float64)),
                                         o3d.utility.Vector3iVector(faces.copy()))
        start = time.perf_counter()
        mesh = mesh.simplify_quadric_decimation(target_number_of_triangles=target)
        seconds = time.perf_counter() - start
    error = torus_distance(np.asarray(mesh.vertices), big_r, small_r).max()
    print(f"{seconds:.6f} {error:.6g} {len(mesh.triangles)}")


if __name__ == "__main__":
    main()
