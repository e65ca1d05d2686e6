#include "gpu/device.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/engine.h"
#include "gpu/opencl/opencl_enum.h"
#include "gpu/opencl/opencl_loader.h"
#include "gpu/opencl/program_info.h"
#include "gpu_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::onFreshThread;
using test::openclCpuDevice;
using test::OpenCLTest;

template <class Fn>
std::string messageOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

const ocl::ProgramInfo& smallProgram() {
    static const ocl::ProgramInfo program({},
                                          "",
                                          "kernel void mark(global int* p, int w) {\n"
                                          "    p[get_global_id(1) * w + get_global_id(0)] += 1;\n"
                                          "}\n");
    return program;
}

const ocl::KernelInfo& markKernel() {
    static const ocl::KernelInfo kernel(&smallProgram(), "mark");
    return kernel;
}

TEST(OpenCLLoader, MissingLibrary) {
    ASSERT_TRUE(OpenCLLoader::load());
    OpenCLLoader::unloadForTesting();
    OpenCLLoader::setLibraryNamesForTesting({"libQuarvelNoSuchOpenCL.so"});
    EXPECT_FALSE(OpenCLLoader::load());
    EXPECT_FALSE(OpenCLLoader::load());  // tried again, still absent
    // Forwarders without entry points: result codes say "invalid operation"; handle-returning
    // calls give null and say so in their error out-parameter, never success.
    cl_uint count = 7;
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_INVALID_OPERATION);
    EXPECT_EQ(count, 7u);
    cl_int error = 12345;
    EXPECT_EQ(clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 16, nullptr, &error), nullptr);
    EXPECT_EQ(error, CL_INVALID_OPERATION);
    error = 0;
    EXPECT_EQ(clCreateKernel(nullptr, "k", &error), nullptr);
    EXPECT_EQ(error, CL_INVALID_OPERATION);
    EXPECT_EQ(clCreateKernel(nullptr, "k", nullptr), nullptr);
    EXPECT_EQ(clGetExtensionFunctionAddress("x"), nullptr);

    OpenCLEnum enumeration;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(enumeration.enumerate());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't load OpenCL library\n");
    EXPECT_TRUE(enumeration.platforms.empty());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gpu::enumerateDevices().empty());
    testing::internal::GetCapturedStderr();
    ocl::OpenCLEngine engine;
    EXPECT_EQ(messageOf([&] { engine.init(nullptr, false); }), "Can't init OpenCL driver");

    OpenCLLoader::setLibraryNamesForTesting({"libQuarvelNoSuchOpenCL.so", "libOpenCL.so.1"});
    EXPECT_TRUE(OpenCLLoader::load());  // the second name opens
    OpenCLLoader::setLibraryNamesForTesting({});
    EXPECT_TRUE(OpenCLLoader::load());
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
}

TEST(OpenCLEnum, ListsNoProcessorDevices) {
    ASSERT_NE(openclCpuDevice(), nullptr);
    OpenCLEnum enumeration;
    EXPECT_TRUE(enumeration.enumerate());
    ASSERT_FALSE(enumeration.platforms.empty());
    EXPECT_FALSE(enumeration.platforms[0].name.empty());
    for (const OpenCLEnum::Device& device : enumeration.devices) {
        EXPECT_NE(device.type & (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR), 0u);
        EXPECT_TRUE(device.spir);
    }
    OpenCLEnum::Device cpu;
    cpu.id = openclCpuDevice();
    EXPECT_TRUE(enumeration.queryDeviceInfo(cpu));
    EXPECT_EQ(cpu.type, static_cast<std::uint64_t>(CL_DEVICE_TYPE_CPU));
    EXPECT_GT(cpu.computeUnits, 0u);
    EXPECT_EQ(cpu.pciBusId, 0u);
}

TEST(OpenCLEnum, DeviceOrderIsByNameBytesThenHandle) {
    std::vector<OpenCLEnum::Device> devices(5);
    const char* names[] = {"alpha", "Zeta", "BetaX", "Beta", "Alpha"};
    for (size_t i = 0; i < devices.size(); ++i) devices[i].name = names[i];
    std::sort(devices.begin(), devices.end(), OpenCLEnum::compareDevices);
    const char* expected[] = {"Alpha", "Beta", "BetaX", "Zeta", "alpha"};
    for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].name, expected[i]);
    OpenCLEnum::Device a, b;
    a.name = b.name = "Same";
    a.id = reinterpret_cast<cl_device_id>(0x2000);
    b.id = reinterpret_cast<cl_device_id>(0x1000);
    EXPECT_TRUE(OpenCLEnum::compareDevices(b, a));
    EXPECT_FALSE(OpenCLEnum::compareDevices(a, b));
}

TEST(OpenCLVersion, ParsesPlatformAndDeviceTexts) {
    struct Case {
        const char* text;
        int major, minor;
    };
    const Case cases[] = {{"OpenCL 1.2 pocl 3.1", 1, 2},
                          {"OpenCL 2.0 AMD-APP", 2, 0},
                          {"OpenCL 1.1", 1, 1},
                          {"OpenCL", 0, 0},
                          {"OpenCL 3 foo 1.5", 3, 0}};
    for (const Case& c : cases) {
        int major = -1, minor = -1;
        ocl::parseOpenCLVersion(c.text, major, minor);
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST(OpenCLProgram, ChoosesTheFirstFittingBinary) {
    const unsigned char data[4] = {0x42, 0x43, 0xC0, 0xDE};
    const ocl::VersionedBinary b64_12(data, 4, 64, 1, 2), b64_11(data, 4, 64, 1, 1),
        b32_12(data, 4, 32, 1, 2), b32_11(data, 4, 32, 1, 1);
    const ocl::ProgramInfo program({&b64_12, &b64_11, &b32_12, &b32_11}, "spir");
    struct Case {
        size_t bits;
        int major, minor;
        const ocl::VersionedBinary* expected;
    };
    const Case cases[] = {{64, 1, 2, &b64_12},
                          {64, 1, 1, &b64_11},
                          {64, 2, 0, &b64_12},
                          {32, 1, 1, &b32_11},
                          {64, 1, 0, nullptr}};
    for (const Case& c : cases) {
        ocl::OpenCLEngine engine;
        engine.deviceInfo.addressBits = c.bits;
        engine.deviceInfo.versionMajor = c.major;
        engine.deviceInfo.versionMinor = c.minor;
        if (c.expected != nullptr) {
            EXPECT_EQ(program.chooseBinary(engine), c.expected);
        } else {
            EXPECT_EQ(messageOf([&] { program.chooseBinary(engine); }),
                      "No SPIR version for 64-bit device with OpenCL 1.0!");
        }
    }
    const ocl::ProgramInfo later({}, "");
    EXPECT_EQ(later.id, program.id + 1);
    const ocl::KernelInfo k1(&program, "a"), k2(&program, std::string("b"));
    EXPECT_EQ(k2.id, k1.id + 1);
    EXPECT_EQ(k1.program, k2.program);
}

TEST_F(OpenCLTest, FreshBuildIsAnnouncedAndCachedForLaterEngines) {
    gpu::Context context;
    testing::internal::CaptureStdout();
    markKernel().getKernel(*context.engine());
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.rfind("Building kernels for ", 0), 0u) << first;
    EXPECT_NE(first.find("Kernels compilation done in "), std::string::npos) << first;
    onFreshThread([] {
        gpu::Context owner;
        owner.setOpenCLDevice(openclCpuDevice());
        owner.activate();
        testing::internal::CaptureStdout();
        EXPECT_NE(markKernel().getKernel(*owner.engine()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    });
}

TEST(OpenCLProgram, KernelsAreCreatedForTheEnginesOwnDevice) {
    // An engine of its own on a thread without any GPU context: its kernels are made and
    // measured on its device, not on whatever the thread holds.
    ASSERT_NE(openclCpuDevice(), nullptr);
    onFreshThread([] {
        ocl::OpenCLEngine engine;
        engine.init(openclCpuDevice(), false);
        testing::internal::CaptureStdout();
        ocl::OpenCLKernel* kernel = markKernel().getKernel(engine);
        testing::internal::GetCapturedStdout();
        ASSERT_NE(kernel, nullptr);
        EXPECT_GT(kernel->workGroupSize, 0u);
        EXPECT_EQ(gpu::Context().type(), gpu::kBackendNone);
    });
}

TEST_F(OpenCLTest, BuildFailurePrintsTheLogAndIsRetried) {
    static const ocl::ProgramInfo broken({}, "broken", "kernel void broken(global int* p { }\n");
    static const ocl::KernelInfo kernel(&broken, "broken");
    gpu::Context context;
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStdout();
        const std::string text = messageOf([&] { kernel.getKernel(*context.engine()); });
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text.rfind("CL_BUILD_PROGRAM_FAILURE (-11) at line ", 0), 0u) << text;
        EXPECT_EQ(log.rfind("Device 1\n\tProgram build log", 0), 0u) << log;
        EXPECT_EQ(context.engine()->programs.count(broken.id), 0u);
    }
    static const ocl::KernelInfo missing(&smallProgram(), "no_such_kernel");
    EXPECT_EQ(messageOf([&] { missing.getKernel(*context.engine()); }),
              "clCreateKernel no_such_kernel failed: CL_INVALID_KERNEL_NAME");
}

TEST_F(OpenCLTest, EngineWithoutADeviceLooksForAGpu) {
    // The processor-only platform has no GPU for an engine that is given no device.
    ocl::OpenCLEngine engine;
    const std::string text = messageOf([&] { engine.init(nullptr, false); });
    if (text != "nothing thrown") {
        EXPECT_EQ(text, "No OpenCL devices found");
    }
    EXPECT_EQ(markKernel().maxWorkGroupSize(),
              markKernel().getKernel(*gpu::Context().engine())->workGroupSize);
}

TEST_F(OpenCLTest, LaunchChecks) {
    gpu::Context context;
    ocl::OpenCLEngine& engine = *context.engine();
    ocl::OpenCLKernel* kernel = markKernel().getKernel(engine);
    const size_t global[3] = {32, 8, 1};
    const size_t* max_items = engine.deviceInfo.maxWorkItemSizes;
    const size_t too_wide[3] = {max_items[0] + 1, 1, 1};
    EXPECT_EQ(messageOf([&] { engine.enqueue(kernel, 0, nullptr, global, nullptr); }),
              "Wrong work dimension size: 0!");
    EXPECT_EQ(messageOf([&] { engine.enqueue(kernel, 4, nullptr, global, nullptr); }),
              "Wrong work dimension size: 4!");
    EXPECT_EQ(messageOf([&] { engine.enqueue(kernel, 3, nullptr, global, too_wide); }),
              "Wrong work_size[0] value: " + std::to_string(max_items[0] + 1) + "!");
    const size_t group = engine.deviceInfo.maxWorkGroupSize;
    if (max_items[1] >= 2 && max_items[0] >= group) {
        const size_t too_big[3] = {group, 2, 1};
        EXPECT_EQ(messageOf([&] { engine.enqueue(kernel, 3, nullptr, global, too_big); }),
                  "Too big workgroup size: " + std::to_string(2 * group) + "!");
    }
    const size_t zero[3] = {32, 0, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(messageOf([&] { engine.enqueue(kernel, 3, nullptr, zero, nullptr); }),
              "Global work_size[1] value is zero!");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Global work size is zero!\n");
    EXPECT_EQ(messageOf([&] { kernel->setArg(50, 4, &group); }),
              "clSetKernelArg mark#50 (4 bytes) failed: CL_INVALID_ARG_INDEX");
}

TEST_F(OpenCLTest, TiledLaunchCoversEveryItemOnce) {
    const unsigned w = 1920, h = 1080;
    gpu::shared_device_buffer_typed<int> counts(size_t(w) * h);
    std::vector<int> zeros(size_t(w) * h, 0);
    counts.upload(zeros.data(), zeros.size());
    const int width = static_cast<int>(w);
    markKernel().runTiled(gpu::WorkSize(32, 8, w, h), counts, width);
    std::vector<int> result(zeros.size());
    counts.download(result.data(), result.size());
    EXPECT_EQ(std::count(result.begin(), result.end(), 1), static_cast<long>(result.size()));
    markKernel().run(gpu::WorkSize(32, 8, w, h), counts, width);
    counts.download(result.data(), result.size());
    EXPECT_EQ(std::count(result.begin(), result.end(), 2), static_cast<long>(result.size()));
}

TEST(GpuDevices, MergeOneCardSeenByBothBackends) {
    auto cuda = [](const char* name, unsigned bus, int ordinal) {
        gpu::Device d;
        d.name = name;
        d.pciBusId = bus;
        d.isCuda = true;
        d.cudaDevice = ordinal;
        return d;
    };
    auto opencl = [](const char* name, unsigned bus, std::uintptr_t handle) {
        gpu::Device d;
        d.name = name;
        d.pciBusId = bus;
        d.isOpenCL = true;
        d.clDevice = reinterpret_cast<cl_device_id>(handle);
        return d;
    };
    const auto merged = gpu::mergeDevices({opencl("GTX", 2, 0x20),
                                           cuda("GTX", 2, 1),
                                           opencl("GTX", 1, 0x10),
                                           cuda("GTX", 1, 0),
                                           opencl("Radeon", 0, 0x30),
                                           opencl("GTX", 0, 0x40)});
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0].isOpenCL, true);  // the GTX without PCI location stays OpenCL
    EXPECT_EQ(merged[0].pciBusId, 0u);
    EXPECT_TRUE(merged[1].isCuda);
    EXPECT_FALSE(merged[1].isOpenCL);
    EXPECT_EQ(merged[1].pciBusId, 1u);
    EXPECT_EQ(merged[1].clDevice, reinterpret_cast<cl_device_id>(0x10));
    EXPECT_EQ(merged[2].cudaDevice, 1);
    EXPECT_EQ(merged[2].clDevice, reinterpret_cast<cl_device_id>(0x20));
    EXPECT_EQ(merged[3].name, "Radeon");
}

TEST(GpuDevices, SelectionByMask) {
    ASSERT_NE(openclCpuDevice(), nullptr);
    std::vector<gpu::Device> list(3);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].name = "device " + std::to_string(i);
        list[i].isOpenCL = true;
        list[i].clDevice = openclCpuDevice();
        list[i].globalMemSize = 1000;
    }
    EXPECT_TRUE(gpu::selectDevices(0u).empty());
    testing::internal::CaptureStdout();
    const auto picked = gpu::selectDevices(list, 0b101);
    const std::string lines = testing::internal::GetCapturedStdout();
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].name, "device 0");
    EXPECT_EQ(picked[1].name, "device 2");
    EXPECT_EQ(lines.rfind("Using device: ", 0), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        gpu::selectDevices(std::vector<gpu::Device>(list.begin(), list.begin() + 2), 5).size(), 1u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(list[0].freeMemory(), 800u);
    gpu::Device neither;
    EXPECT_FALSE(neither.check());
    EXPECT_EQ(neither.freeMemory(), 68719476736u);
}

}  // namespace
}  // namespace quarvel
