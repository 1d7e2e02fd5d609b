#include "bus/gpio/GpioDefinitions.h"
#include "bus/gpio/GpioPin.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"

#include <gtest/gtest.h>
#include <string>

using orv::test::ChildProgram;
using orv::velmora::gpio::GpioPin;

namespace
{

TEST(GpioServerProcessTest, PinsAreReadFromTheTableOfTheStandIn)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    // No server may be found yet; otherwise the later lookup could succeed without the child
    // started here.
    EXPECT_EQ(nullptr, orv::common::ipc::getNamedObject(orv::velmora::definitions::j5::GPIO_SERVER));

    // Values are given as PIN=VALUE in decimal, hexadecimal (0x2A is read back as 42) or negative
    // form.
    ChildProgram server(ChildProgram::builtProgram("sim/gpio/karvex-gpiosrv"), {"12=3", "13=0x2A", "14=-1"});
    std::string line;
    ASSERT_TRUE(server.readLine(line));
    ASSERT_EQ("karvex-gpiosrv ready: orv.velmora.main.gpio", line);

    orv::common::ipc::Object* pGpio =
        orv::common::ipc::getNamedObject(orv::velmora::definitions::j5::GPIO_SERVER);
    ASSERT_NE(nullptr, pGpio);
    EXPECT_EQ(3, GpioPin(pGpio, 12).read());
    EXPECT_EQ(42, GpioPin(pGpio, 13).read());
    EXPECT_EQ(-1, GpioPin(pGpio, 14).read());
    // A pin missing from the arguments reads as 0, the same value a failed read gives, so the
    // failure case further down also checks the log.
    EXPECT_EQ(0, GpioPin(pGpio, 99).read());

    // Once the server is gone a read fails: 0 and a log line.
    server.terminate();
    EXPECT_EQ(0, server.wait());
    orv::common::logging::LogCapture capture;
    EXPECT_EQ(0, GpioPin(pGpio, 12).read());
    EXPECT_TRUE(capture->contains("GpioPin::read(): no answer from the GPIO server for pin 12"));
    orv::common::ipc::unlinkObject(pGpio);
}

TEST(GpioServerProcessTest, SetsChangeThePinsThatAreNotHeld)
{
    orv::qnx::testsupport::ScopedChannelDirectory channels;
    ChildProgram server(ChildProgram::builtProgram("sim/gpio/karvex-gpiosrv"), {"--hold", "5", "4=0", "5=0"});
    std::string line;
    ASSERT_TRUE(server.readLine(line));
    orv::common::ipc::Object* pGpio =
        orv::common::ipc::getNamedObject(orv::velmora::definitions::j5::GPIO_SERVER);
    ASSERT_NE(nullptr, pGpio);
    for (const int32_t pin : {4, 5, 6})
    {
        // The order in the buffer is operation, pin, value.
        orv::common::ipc::RpcBuffer set;
        set.storeInt(orv::velmora::definitions::gpio::SET);
        set.storeInt(pin);
        set.storeInt(1);
        ASSERT_TRUE(orv::common::ipc::send(pGpio, set));
    }
    // A read on the same channel is served after the sets sent before it.
    EXPECT_EQ(1, GpioPin(pGpio, 4).read());
    // Pin 5 is held and keeps its starting 0, while pin 6 takes the 1 although no argument named
    // it.
    EXPECT_EQ(0, GpioPin(pGpio, 5).read());
    EXPECT_EQ(1, GpioPin(pGpio, 6).read());
    orv::common::ipc::unlinkObject(pGpio);
}

} // namespace
