#pragma once

#include "camera/calibration.h"
#include "camera/camera_transform.h"
#include "core/matrix.h"
#include "image/channel_layout.h"
#include "image/typed_image.h"

#include <memory>

namespace quarvel {

class Camera;

// The photo colour at the chunk point of every depth pixel, for a camera whose depth view is
// given with its calibration: the photos of all layers of a rig, channels stacked in layer
// order, converted to the requested layout and type (float16 becomes float32). Depth pixels
// whose point lands outside a photo get colour 0 and are cleared to depth 0 in the view, so no
// point is made from them. null_photo for a layer camera without a photo, null_image when a
// layer gives no pixels, "Wrong depth map size" when the view and calibration disagree.
any_image sampleLayerColors(const Camera& camera,
                            typed_image<float>& depth,
                            const Calibration& depth_calibration,
                            const ChannelLayout& layout,
                            int data_type,
                            bool parallel);

// One photo sampled over the depth view; pose is the depth camera's camera-to-chunk transform.
any_image sampleColorsTyped(const any_image& photo,
                            const CameraTransform& photo_transform,
                            const matrix4x4<double>& pose,
                            const Calibration& depth_calibration,
                            typed_image<float>& depth,
                            bool parallel);

template <class T>
typed_image<T> sampleColors(const typed_image<T>& photo,
                            const CameraTransform& photo_transform,
                            const matrix4x4<double>& pose,
                            const Calibration& depth_calibration,
                            typed_image<float>& depth,
                            bool parallel);

}  // namespace quarvel
