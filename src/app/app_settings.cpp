#include "app/app_settings.h"

#include "app/settings_store.h"

#include <QVariant>

#include <cstring>
#include <type_traits>

namespace quarvel {

namespace {

const char kLogEnable[] = "main/log_enable";
const char kStealthMouseEnable[] = "main/navigation/stealth_mouse_enable";

// Calls visit(key, field) for every field in key order; Record is AppSettings, const or not.
template <typename Record, typename Visit>
void forEachField(Record& r, Visit&& visit) {
    visit("main/language", r.language);
    visit(kLogEnable, r.log_enable);
    visit("main/log_path", r.log_path);
    visit("main/check_updates", r.check_updates);
    visit("main/console/enable_rich_console", r.console_enable_rich_console);
    visit("main/project_compression", r.project_compression);
    visit("main/project_keep_keypoints", r.project_keep_keypoints);
    visit("main/project_keep_depth_maps", r.project_keep_depth_maps);
    visit("main/project_absolute_paths", r.project_absolute_paths);
    visit("main/strip_camera_ext", r.strip_camera_ext);
    visit("main/attach_markers", r.attach_markers);
    visit("main/refine_markers", r.refine_markers);
    visit("main/visibility_consistent_mesh", r.visibility_consistent_mesh);
    visit("main/load_xmp_calibration", r.load_xmp_calibration);
    visit("main/load_xmp_orientation", r.load_xmp_orientation);
    visit("main/load_xmp_accuracy", r.load_xmp_accuracy);
    visit("main/load_xmp_shutter", r.load_xmp_shutter);
    visit("main/load_xmp_antenna", r.load_xmp_antenna);
    visit("main/network/host", r.network_host);
    visit("main/network/port", r.network_port);
    visit("main/network/root_path", r.network_root_path);
    visit("main/network/enable", r.network_enable);
    visit("main/network/parallel_match_photos", r.network_parallel_match_photos);
    visit("main/network/parallel_align_cameras", r.network_parallel_align_cameras);
    visit("main/network/parallel_build_depth_maps", r.network_parallel_build_depth_maps);
    visit("main/network/parallel_build_dense_cloud", r.network_parallel_build_dense_cloud);
    visit("main/network/parallel_build_tiled_model", r.network_parallel_build_tiled_model);
    visit("main/network/parallel_build_dem", r.network_parallel_build_dem);
    visit("main/network/parallel_build_orthomosaic", r.network_parallel_build_orthomosaic);
    visit("main/network/workitem_size_cameras", r.network_workitem_size_cameras);
    visit("main/network/workitem_size_pairs", r.network_workitem_size_pairs);
    visit("main/network/workitem_size_tiles", r.network_workitem_size_tiles);
    visit("main/network/max_workgroup_size", r.network_max_workgroup_size);
    visit(kStealthMouseEnable, r.navigation_stealth_mouse_enable);
    visit("main/navigation/stealth_mouse_port", r.navigation_stealth_mouse_port);
    visit("main/navigation/3d_mouse_sensitivity_translation",
          r.navigation_3d_mouse_sensitivity_translation);
    visit("main/navigation/3d_mouse_sensitivity_rotation",
          r.navigation_3d_mouse_sensitivity_rotation);
    visit("main/navigation/3d_mouse_invert_tx", r.navigation_3d_mouse_invert_tx);
    visit("main/navigation/3d_mouse_invert_ty", r.navigation_3d_mouse_invert_ty);
    visit("main/navigation/3d_mouse_invert_tz", r.navigation_3d_mouse_invert_tz);
    visit("main/navigation/3d_mouse_invert_rx", r.navigation_3d_mouse_invert_rx);
    visit("main/navigation/3d_mouse_invert_ry", r.navigation_3d_mouse_invert_ry);
    visit("main/navigation/3d_mouse_invert_rz", r.navigation_3d_mouse_invert_rz);
}

// The variant a field is stored as: flags as the integers 0 and 1, except the stealth-mouse
// switch, which older settings files hold as a boolean.
template <typename T>
QVariant storedForm(const char* key, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (std::strcmp(key, kStealthMouseEnable) == 0) return QVariant(value);
        return QVariant(value ? 1 : 0);
    } else {
        return QVariant(value);
    }
}

}  // namespace

void AppSettings::load(const SettingsStore& store) {
    forEachField(*this, [&store](const char* key, auto& field) {
        using T = std::decay_t<decltype(field)>;
        const QVariant value = store.value(QString::fromLatin1(key), QVariant(field));
        if constexpr (std::is_same_v<T, QString>) {
            field = value.toString();
        } else if constexpr (std::is_same_v<T, bool>) {
            // The log switch was once stored as a number, so only a number turns it on.
            if (std::strcmp(key, kLogEnable) == 0) {
                field = value.toInt() != 0;
            } else {
                field = value.toBool();
            }
        } else if constexpr (std::is_same_v<T, int>) {
            field = value.toInt();
        } else {
            field = value.toDouble();
        }
    });
}

void AppSettings::save(SettingsStore& store) const {
    const AppSettings defaults;
    // Walk both records in step: the defaults give each key's default in the same stored form.
    std::vector<QVariant> default_values;
    forEachField(defaults, [&default_values](const char* key, const auto& field) {
        default_values.push_back(storedForm(key, field));
    });
    std::size_t i = 0;
    forEachField(*this, [&store, &default_values, &i](const char* key, const auto& field) {
        store.setValue(QString::fromLatin1(key), storedForm(key, field), default_values[i++]);
    });
}

bool AppSettings::operator==(const AppSettings& other) const {
    std::vector<QVariant> mine;
    forEachField(*this,
                 [&mine](const char*, const auto& field) { mine.push_back(QVariant(field)); });
    std::size_t i = 0;
    bool equal = true;
    forEachField(other, [&](const char*, const auto& field) {
        // Compare in the fields' own types: QVariant equality would convert between them.
        using T = std::decay_t<decltype(field)>;
        if (mine[i++].template value<T>() != field) equal = false;
    });
    return equal;
}

AppSettings& appSettings() {
    static AppSettings settings;
    return settings;
}

}  // namespace quarvel
