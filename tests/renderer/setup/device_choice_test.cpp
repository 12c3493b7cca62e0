// The choice of back end and device on fake interfaces: fallbacks, the vendor driver rules,
// the printed lines and the effective flags.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_render_device.h"
#include "vexil/device_choice.h"

namespace {

using Vexil::driverVersion;
using Vexil::GraphicsAPI;
using Vexil::SetupResult;
using Vexil::UserConfiguration;
using HardwareResolve = UserConfiguration::HardwareResolve;
using ColorFormat = UserConfiguration::InternalColorFormat;

// What one back end offers on the fake machine.
struct BackEnd {
    // When false, the factory returns null for this back end, as if it were not built in.
    bool interface = false;
    // An interface can exist without a device. The choice treats both as a reason to fall back but
    // ends in different results when nothing is left.
    bool device = false;
    uint32_t vendor = 0;
    // Packed in the form driverVersion returns, so the rules can compare it as one number.
    uint64_t driver = 0;
    const char* name = "Fake GPU";
    // Becomes preferHDR in the fake's capabilities and decides the colour precision when the
    // configured format is Automatic.
    bool prefersHighPrecision = false;
};

// The default values: no interface, hence no device.
BackEnd none() { return {}; }
BackEnd noDevice() { return {true, false}; }
BackEnd gpu(uint32_t vendor, uint64_t driver, const char* name = "Fake GPU", bool prefersHighPrecision = false) {
    return {true, true, vendor, driver, name, prefersHighPrecision};
}
// The working Vulkan side of most cases. Its vendor differs from those the driver rules name, so
// reaching it triggers no further workaround, and it does not prefer high precision.
BackEnd lavapipe() { return gpu(0x10005, 0x5C00001, "llvmpipe", false); }

// The tables fill this by position, so the order of the fields matters. The last four have
// defaults and may be left out of a row.
struct DeviceCase {
    const char* name;
    GraphicsAPI configured;
    // The API to begin with, passed apart from the configuration: for Automatic it names the back
    // end to try first, so both directions of the fallback can be tested on one platform.
    GraphicsAPI firstChoice;
    BackEnd d3d12;
    BackEnd vulkan;
    SetupResult result;
    // Compared only when the result is Success; in the failing rows it has no effect.
    GraphicsAPI chosen;
    // The order in which the factory was asked, including requests it answered with null. An empty
    // list means the API was refused before any interface was made.
    std::vector<GraphicsAPI> interfacesMade;
    // Standard output and standard error are compared as exact text: device lines and the
    // workaround notice belong to the first, fallback notices and failures to the second.
    std::string out;
    std::string err;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    ColorFormat colorFormat = ColorFormat::Automatic;
    bool effectiveResolve = true;
    bool effectiveHighPrecision = false;

    // gtest finds this by argument lookup and prints the readable name on failure; the registered
    // test names are only case numbers.
    friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
};

// Vendor and driver are passed as text and not formatted here, so the number format is tested too:
// the vendor in upper case, as in 0x10DE, the driver in lower case.
std::string deviceLines(const char* name, const char* vendor, const char* driver) {
    return std::string("Device Name: ") + name + "\nDevice Vendor: " + vendor + "\nDriver Version: " + driver + "\n";
}

const std::string Workaround = "Falling back to Vulkan due to device workaround.\n";

class DeviceChoiceTest : public ::testing::TestWithParam<DeviceCase> {};

// Builds fake interfaces from the row, runs the choice with both output streams captured, then
// compares the result, the requests, the text and, on success, the device and the effective flags.
TEST_P(DeviceChoiceTest, Choose) {
    const DeviceCase& c = GetParam();
    UserConfiguration config;
    config.graphicsAPI = c.configured;
    config.hardwareResolve = c.hardwareResolve;
    config.internalColorFormat = c.colorFormat;
    std::vector<GraphicsAPI> made;
    const Vexil::RenderInterfaceFactory factory = [&](GraphicsAPI api) -> std::unique_ptr<trelm::RenderInterface> {
        // Recorded before the check for an interface, so a failed attempt is listed as well.
        made.push_back(api);
        // Any API but D3D12 gets the Vulkan side. The Metal row and the row with an unknown API
        // expect no request, so they never come here.
        const BackEnd& backEnd = api == GraphicsAPI::D3D12 ? c.d3d12 : c.vulkan;
        if (!backEnd.interface) {
            return nullptr;
        }
        auto renderInterface = std::make_unique<vexil_test::FakeRenderInterface>();
        renderInterface->hasDevice = backEnd.device;
        renderInterface->description.name = backEnd.name;
        renderInterface->description.vendorId = backEnd.vendor;
        renderInterface->description.driverVersion = backEnd.driver;
        renderInterface->capabilities.preferHDR = backEnd.prefersHighPrecision;
        return renderInterface;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vexil::GraphicsDeviceChoice choice = Vexil::chooseGraphicsDevice(config, c.firstChoice, factory);
    // Both streams are read back before the first check, so that gtest's own failure messages are
    // not caught in the captured text.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(choice.result, c.result);
    EXPECT_EQ(made, c.interfacesMade);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    if (c.result == SetupResult::Success) {
        EXPECT_EQ(choice.chosenGraphicsAPI, c.chosen);
        ASSERT_NE(choice.device, nullptr);
        ASSERT_NE(choice.renderInterface, nullptr);
        const BackEnd& finalBackEnd = c.chosen == GraphicsAPI::D3D12 ? c.d3d12 : c.vulkan;
        // After a switch the device must belong to the second interface; a device kept from the
        // first would show the wrong vendor.
        EXPECT_EQ(choice.device->getDescription().vendorId, finalBackEnd.vendor) << "the device of the chosen back end";
        EXPECT_EQ(choice.hardwareResolve, c.effectiveResolve);
        EXPECT_EQ(choice.highPrecisionColor, c.effectiveHighPrecision);
    } else {
        // A failure must not hand out a device, not even one found before the switch.
        EXPECT_EQ(choice.device, nullptr);
    }
}

// Two rules meet for this vendor. From 32.0.15.6590 on, an Automatic hardware resolve is turned
// off, while an explicit Enabled or Disabled is kept. Below 30.0.14.7515, Automatic moves to
// Vulkan, but a configured D3D12 stays. The rows sit directly on both sides of each limit.
constexpr uint32_t NVIDIA = 0x10DE;
// Drivers below 31.0.101.2116 move to Vulkan even when D3D12 is configured, unlike the NVIDIA
// rule, so the user's choice does not prevent this switch.
constexpr uint32_t Intel = 0x8086;
// An old driver, 24.20.11016.4, moves to Vulkan even with D3D12 configured. The RX 7 rule needs
// three things together: a matching name, with or without (TM), high precision colour in effect,
// and Automatic as the API. The rows take away one at a time and expect D3D12 to stay.
constexpr uint32_t AMD = 0x1002;
const GraphicsAPI Auto = GraphicsAPI::Automatic;
const GraphicsAPI D3D12 = GraphicsAPI::D3D12;
const GraphicsAPI Vulkan = GraphicsAPI::Vulkan;
// What is printed when Vulkan is reached through a plain fallback. After a driver workaround these
// lines are not printed.
const std::string Lavapipe = deviceLines("llvmpipe", "0x10005", "0x5c00001");

// Always starts with a D3D12 device and has lavapipe behind it, so the driver rules alone decide
// the outcome. On a switch the expected text holds the lines of the D3D12 device and the notice,
// with nothing about the Vulkan device.
DeviceCase workaroundCase(const char* name, GraphicsAPI configured, BackEnd d3d12, bool toVulkan,
                          const std::string& lines, HardwareResolve resolve = HardwareResolve::Automatic,
                          bool effectiveResolve = true, ColorFormat colorFormat = ColorFormat::Automatic) {
    DeviceCase c{name,
                 configured,
                 D3D12,
                 d3d12,
                 lavapipe(),
                 SetupResult::Success,
                 toVulkan ? Vulkan : D3D12,
                 toVulkan ? std::vector<GraphicsAPI>{D3D12, Vulkan} : std::vector<GraphicsAPI>{D3D12},
                 lines + (toVulkan ? Workaround : ""),
                 ""};
    // Set after the initialiser because the list above stops at the error text and leaves these
    // four at their defaults.
    c.hardwareResolve = resolve;
    c.effectiveResolve = effectiveResolve;
    c.colorFormat = colorFormat;
    // After a switch lavapipe's missing preference counts, hence false. Otherwise the device's
    // preference decides, but only with Automatic. ColorFormat::High does not fit this formula and
    // no row passes it; EffectiveHighPrecisionColour covers it.
    c.effectiveHighPrecision = toVulkan ? false : d3d12.prefersHighPrecision && colorFormat == ColorFormat::Automatic;
    return c;
}

// Only Automatic falls back, and only once: with D3D12 configured, a missing device is final even
// though Vulkan would work. A missing interface and a missing device give the same fallback
// notice, but at the end the first is GraphicsAPIFailure and the second GraphicsDeviceNotFound.
// Metal and the unknown API are refused before the factory is called. The cases are numbered
// because gtest does not allow spaces or punctuation in test names.
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, DeviceChoiceTest,
    ::testing::Values(
        DeviceCase{"this build: Automatic starts with Vulkan",
                   Auto,
                   Vulkan,
                   none(),
                   lavapipe(),
                   SetupResult::Success,
                   Vulkan,
                   {Vulkan},
                   Lavapipe,
                   ""},
        DeviceCase{"Automatic: no D3D12 device falls back to Vulkan",
                   Auto,
                   D3D12,
                   noDevice(),
                   lavapipe(),
                   SetupResult::Success,
                   Vulkan,
                   {D3D12, Vulkan},
                   Lavapipe,
                   "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"},
        DeviceCase{"Automatic: no D3D12 interface falls back to Vulkan",
                   Auto,
                   D3D12,
                   none(),
                   lavapipe(),
                   SetupResult::Success,
                   Vulkan,
                   {D3D12, Vulkan},
                   Lavapipe,
                   "Unable to initialize a D3D12 device. Falling back to Vulkan.\n"},
        DeviceCase{"Automatic: neither has a device",
                   Auto,
                   D3D12,
                   noDevice(),
                   noDevice(),
                   SetupResult::GraphicsDeviceNotFound,
                   Vulkan,
                   {D3D12, Vulkan},
                   "",
                   "Unable to initialize a D3D12 device. Falling back to Vulkan.\nUnable to find compatible graphics "
                   "device.\n"},
        DeviceCase{
            "Automatic: not even a Vulkan interface",
            Auto,
            D3D12,
            noDevice(),
            none(),
            SetupResult::GraphicsAPIFailure,
            Vulkan,
            {D3D12, Vulkan},
            "",
            "Unable to initialize a D3D12 device. Falling back to Vulkan.\nUnable to initialize graphics API.\n"},
        DeviceCase{
            "Automatic: Vulkan fails and no D3D12 is built",
            Auto,
            Vulkan,
            none(),
            noDevice(),
            SetupResult::GraphicsAPIFailure,
            D3D12,
            {Vulkan, D3D12},
            "",
            "Unable to initialize a Vulkan device. Falling back to D3D12.\nUnable to initialize graphics API.\n"},
        DeviceCase{"D3D12 configured: no fallback",
                   D3D12,
                   D3D12,
                   noDevice(),
                   lavapipe(),
                   SetupResult::GraphicsDeviceNotFound,
                   D3D12,
                   {D3D12},
                   "",
                   "Unable to find compatible graphics device.\n"},
        DeviceCase{"Vulkan configured without an interface",
                   Vulkan,
                   Vulkan,
                   lavapipe(),
                   none(),
                   SetupResult::GraphicsAPIFailure,
                   Vulkan,
                   {Vulkan},
                   "",
                   "Unable to initialize graphics API.\n"},
        DeviceCase{"Metal before any interface",
                   GraphicsAPI::Metal,
                   GraphicsAPI::Metal,
                   lavapipe(),
                   lavapipe(),
                   SetupResult::InvalidGraphicsAPI,
                   Vulkan,
                   {},
                   "",
                   "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        DeviceCase{"an API outside the table",
                   static_cast<GraphicsAPI>(7),
                   static_cast<GraphicsAPI>(7),
                   lavapipe(),
                   lavapipe(),
                   SetupResult::InvalidGraphicsAPI,
                   Vulkan,
                   {},
                   "",
                   "Unknown Graphics API specified in configuration.\n"}),
    [](const ::testing::TestParamInfo<DeviceCase>& test) { return "case" + std::to_string(test.index); });

// The rows come in pairs around a limit or a setting, so a comparison that is off by one fails:
// 6589 against 6590, 7514 against 7515, 2115 against 2116. A switch is expected as requests for
// D3D12 and then Vulkan. The last row has an unlisted vendor with a very low driver number and
// must stay, which shows that the limits apply per vendor.
INSTANTIATE_TEST_SUITE_P(
    DriverWorkarounds, DeviceChoiceTest,
    ::testing::Values(
        workaroundCase("NVIDIA 32.0.15.6590, resolve Automatic: off", Auto, gpu(NVIDIA, driverVersion(32, 0, 15, 6590)),
                       false, deviceLines("Fake GPU", "0x10DE", "0x200000000f19be"), HardwareResolve::Automatic, false),
        workaroundCase("NVIDIA 32.0.15.6589, resolve Automatic: on", Auto, gpu(NVIDIA, driverVersion(32, 0, 15, 6589)),
                       false, deviceLines("Fake GPU", "0x10DE", "0x200000000f19bd"), HardwareResolve::Automatic, true),
        workaroundCase("NVIDIA 40.0.0.0, resolve Enabled: on", Auto, gpu(NVIDIA, driverVersion(40, 0, 0, 0)), false,
                       deviceLines("Fake GPU", "0x10DE", "0x28000000000000"), HardwareResolve::Enabled, true),
        workaroundCase("NVIDIA 32.0.15.6589, resolve Disabled: off", Auto, gpu(NVIDIA, driverVersion(32, 0, 15, 6589)),
                       false, deviceLines("Fake GPU", "0x10DE", "0x200000000f19bd"), HardwareResolve::Disabled, false),
        workaroundCase("NVIDIA 30.0.14.7514, Automatic: Vulkan", Auto, gpu(NVIDIA, driverVersion(30, 0, 14, 7514)),
                       true, deviceLines("Fake GPU", "0x10DE", "0x1e0000000e1d5a")),
        workaroundCase("NVIDIA 30.0.14.7515, Automatic: stays", Auto, gpu(NVIDIA, driverVersion(30, 0, 14, 7515)),
                       false, deviceLines("Fake GPU", "0x10DE", "0x1e0000000e1d5b")),
        workaroundCase("NVIDIA 30.0.14.7514, D3D12 configured: stays", D3D12,
                       gpu(NVIDIA, driverVersion(30, 0, 14, 7514)), false,
                       deviceLines("Fake GPU", "0x10DE", "0x1e0000000e1d5a")),
        workaroundCase("Intel 31.0.101.2115, D3D12 configured: Vulkan", D3D12,
                       gpu(Intel, driverVersion(31, 0, 101, 2115)), true,
                       deviceLines("Fake GPU", "0x8086", "0xbd9d7b341a326a")),
        workaroundCase("Intel 31.0.101.2116: stays", D3D12, gpu(Intel, driverVersion(31, 0, 101, 2116)), false,
                       deviceLines("Fake GPU", "0x8086", "0x80f4d17b674821")),
        workaroundCase("AMD 24.20.11016.4: Vulkan", D3D12, gpu(AMD, driverVersion(24, 20, 11016, 4)), true,
                       deviceLines("Fake GPU", "0x1002", "0x1800142b080004")),
        workaroundCase("AMD RX 7 with high precision: Vulkan", Auto,
                       gpu(AMD, driverVersion(31, 0, 0, 0), "AMD Radeon RX 7900 XTX", true), true,
                       deviceLines("AMD Radeon RX 7900 XTX", "0x1002", "0x1f000000000000")),
        workaroundCase("AMD RX 7 (TM) with high precision: Vulkan", Auto,
                       gpu(AMD, driverVersion(31, 0, 0, 0), "AMD Radeon(TM) RX 7600", true), true,
                       deviceLines("AMD Radeon(TM) RX 7600", "0x1002", "0x1f000000000000")),
        workaroundCase("AMD RX 7, Standard colour: stays", Auto,
                       gpu(AMD, driverVersion(31, 0, 0, 0), "AMD Radeon RX 7900 XTX", true), false,
                       deviceLines("AMD Radeon RX 7900 XTX", "0x1002", "0x1f000000000000"), HardwareResolve::Automatic,
                       true, ColorFormat::Standard),
        workaroundCase("AMD RX 7, D3D12 configured: stays", D3D12,
                       gpu(AMD, driverVersion(31, 0, 0, 0), "AMD Radeon RX 7900 XTX", true), false,
                       deviceLines("AMD Radeon RX 7900 XTX", "0x1002", "0x1f000000000000")),
        workaroundCase("AMD RX 6 with high precision: stays", Auto,
                       gpu(AMD, driverVersion(31, 0, 0, 0), "AMD Radeon RX 6800", true), false,
                       deviceLines("AMD Radeon RX 6800", "0x1002", "0x1f000000000000")),
        workaroundCase("another vendor: nothing", Auto, gpu(0x5143, 1), false,
                       deviceLines("Fake GPU", "0x5143", "0x1"))),
    [](const ::testing::TestParamInfo<DeviceCase>& test) { return "case" + std::to_string(test.index); });

// The workaround leaves a working D3D12 device for a Vulkan that then fails. There is no way back:
// the Vulkan failure is the result.
TEST(DeviceChoiceRules, WorkaroundToVulkanThatFailsReportsItsResult) {
    UserConfiguration config;
    config.graphicsAPI = D3D12;
    // False gives no Vulkan interface at all, true gives one without a device.
    for (const bool vulkanInterface : {false, true}) {
        const Vexil::RenderInterfaceFactory factory = [&](GraphicsAPI api) -> std::unique_ptr<trelm::RenderInterface> {
            if (api == Vulkan && !vulkanInterface) {
                return nullptr;
            }
            auto renderInterface = std::make_unique<vexil_test::FakeRenderInterface>();
            // Only D3D12 has a device, so the first attempt succeeds and its driver can be looked
            // at.
            renderInterface->hasDevice = api == D3D12;
            renderInterface->description.vendorId = Intel;
            // Below the Intel limit of 31.0.101.2116, so the switch happens although D3D12 is
            // configured.
            renderInterface->description.driverVersion = driverVersion(30, 0, 0, 0);
            return renderInterface;
        };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const Vexil::GraphicsDeviceChoice choice = Vexil::chooseGraphicsDevice(config, D3D12, factory);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // The same in both rounds, since the device lines and the notice are printed before Vulkan
        // is tried. No name is set on this fake, so it reads Unknown.
        EXPECT_EQ(out, deviceLines("Unknown", "0x8086", "0x1e000000000000") + Workaround);
        if (vulkanInterface) {
            EXPECT_EQ(choice.result, SetupResult::GraphicsDeviceNotFound);
            EXPECT_EQ(err, "Unable to find compatible graphics device.\n");
        } else {
            EXPECT_EQ(choice.result, SetupResult::GraphicsAPIFailure);
            EXPECT_EQ(err, "Unable to initialize graphics API.\n");
        }
    }
}

// Runs through all six pairs of device preference and configured format. Vulkan is configured and
// no vendor is set, so the colour rule is tested apart from the driver rules.
TEST(DeviceChoiceRules, EffectiveHighPrecisionColour) {
    for (const bool prefers : {false, true}) {
        for (const ColorFormat format : {ColorFormat::Standard, ColorFormat::High, ColorFormat::Automatic}) {
            UserConfiguration config;
            config.graphicsAPI = Vulkan;
            config.internalColorFormat = format;
            const Vexil::RenderInterfaceFactory factory = [&](GraphicsAPI) -> std::unique_ptr<trelm::RenderInterface> {
                auto renderInterface = std::make_unique<vexil_test::FakeRenderInterface>();
                renderInterface->capabilities.preferHDR = prefers;
                return renderInterface;
            };
            // Captured only to keep the device lines out of the test log. The read below is needed
            // although its text is dropped: gtest allows one capture of a stream at a time, and
            // the next round starts another.
            testing::internal::CaptureStdout();
            const Vexil::GraphicsDeviceChoice choice = Vexil::chooseGraphicsDevice(config, Vulkan, factory);
            testing::internal::GetCapturedStdout();
            // High and Standard override the device; its preference counts only with Automatic.
            const bool expected = format == ColorFormat::High || (format == ColorFormat::Automatic && prefers);
            EXPECT_EQ(choice.highPrecisionColor, expected) << static_cast<int>(format) << " " << prefers;
        }
    }
}

// The four parts take 16 bits each, the first one highest, so comparing two packed numbers
// compares the versions part by part from the left. Each part must therefore stay below 65536.
TEST(DeviceChoiceRules, ThresholdsAsNumbers) {
    // 24, 20, 11016 and 5 are 0x18, 0x0014, 0x2B08 and 0x0005 in hexadecimal, which can be read
    // off the number in that order.
    EXPECT_EQ(driverVersion(24, 20, 11016, 5), 0x1800142B080005ull);
    EXPECT_EQ(driverVersion(31, 0, 101, 2116), 0x1F000000650844ull);
    EXPECT_EQ(driverVersion(30, 0, 14, 7514), 0x1E0000000E1D5Aull);
}

} // namespace
