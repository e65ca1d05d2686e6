#pragma once

#include <QString>

namespace quarvel {

class SettingsStore;

// The application's general settings: language, log file, console, project storage, photo
// import, markers, network processing and 3D input devices. Each field is named after its key
// below "main/" with "/" replaced by "_". One global record exists (appSettings); the
// preferences edit copies and install them with setAppSettings. GUI thread only.
struct AppSettings {
    QString language = QStringLiteral("en");
    bool log_enable = false;
    QString log_path;
    bool check_updates = true;
    bool console_enable_rich_console = true;
    int project_compression = 6;
    bool project_keep_keypoints = false;
    bool project_keep_depth_maps = false;
    bool project_absolute_paths = false;
    bool strip_camera_ext = true;
    bool attach_markers = false;
    bool refine_markers = false;
    bool visibility_consistent_mesh = false;
    bool load_xmp_calibration = true;
    bool load_xmp_orientation = false;
    bool load_xmp_accuracy = false;
    bool load_xmp_shutter = false;
    bool load_xmp_antenna = false;
    QString network_host = QStringLiteral("127.0.0.1");
    int network_port = 5840;
    // Paths in network tasks are given relative to this folder.
    QString network_root_path;
    bool network_enable = false;
    bool network_parallel_match_photos = false;
    bool network_parallel_align_cameras = false;
    bool network_parallel_build_depth_maps = false;
    bool network_parallel_build_dense_cloud = false;
    bool network_parallel_build_tiled_model = false;
    bool network_parallel_build_dem = false;
    bool network_parallel_build_orthomosaic = false;
    int network_workitem_size_cameras = 20;
    int network_workitem_size_pairs = 80;
    int network_workitem_size_tiles = 10;
    int network_max_workgroup_size = 100;
    bool navigation_stealth_mouse_enable = false;
    QString navigation_stealth_mouse_port;
    double navigation_3d_mouse_sensitivity_translation = 1.0;
    double navigation_3d_mouse_sensitivity_rotation = 1.0;
    bool navigation_3d_mouse_invert_tx = false;
    bool navigation_3d_mouse_invert_ty = false;
    bool navigation_3d_mouse_invert_tz = false;
    bool navigation_3d_mouse_invert_rx = false;
    bool navigation_3d_mouse_invert_ry = false;
    bool navigation_3d_mouse_invert_rz = false;

    // Fills every field from its key; a missing key leaves the field as it is.
    void load(const SettingsStore& store);
    // Writes every field; a key the store lacks is written only when it differs from the
    // default. Flags are written as 0 and 1, the stealth-mouse switch as a boolean.
    void save(SettingsStore& store) const;

    bool operator==(const AppSettings& other) const;
    bool operator!=(const AppSettings& other) const { return !(*this == other); }
};

// The global record, constructed with the defaults before main runs.
AppSettings& appSettings();

}  // namespace quarvel
