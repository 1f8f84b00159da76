#include "net/network_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ventaro::net {
namespace {

struct NameCase {
    const char* text;
    std::optional<NetworkName> parsed;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, ParseAsWrittenOrNotAtAll) {
    const NameCase& c = GetParam();
    EXPECT_EQ(parseNetworkName(c.text), c.parsed) << c.text;
}

// The scheme is matched in any letter case, and a bracketed host loses its brackets. The port must
// be 1 to 65535 with nothing after it, and an IPv6 host without brackets is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    ::testing::Values(
        NameCase{"rfc2217://box.example:2001",
                 NetworkName{NetworkKind::Rfc2217, "box.example", 2001}},
        NameCase{"tcp://192.0.2.7:4001", NetworkName{NetworkKind::Tcp, "192.0.2.7", 4001}},
        NameCase{"TCP://host:65535", NetworkName{NetworkKind::Tcp, "host", 65535}},
        NameCase{"rfc2217://[::1]:2000", NetworkName{NetworkKind::Rfc2217, "::1", 2000}},
        NameCase{"tcp://[fe80::1%eth0]:7", NetworkName{NetworkKind::Tcp, "fe80::1%eth0", 7}},
        NameCase{"tcp://host", std::nullopt}, NameCase{"tcp://host:", std::nullopt},
        NameCase{"tcp://:2000", std::nullopt}, NameCase{"tcp://host:0", std::nullopt},
        NameCase{"tcp://host:65536", std::nullopt}, NameCase{"tcp://host:20x0", std::nullopt},
        NameCase{"tcp://::1:2000", std::nullopt}, NameCase{"tcp://[]:2000", std::nullopt},
        NameCase{"tcp://a b:2000", std::nullopt}, NameCase{"tcp://host:2000/x", std::nullopt},
        NameCase{"udp://host:2000", std::nullopt}, NameCase{"/dev/ttyUSB0", std::nullopt}));

TEST(Names, OnlyTheTwoSchemesAreNetworkNames) {
    EXPECT_TRUE(isNetworkName("rfc2217://x"));
    EXPECT_TRUE(isNetworkName("Tcp://"));
    EXPECT_FALSE(isNetworkName("/dev/ttyS0"));
    EXPECT_FALSE(isNetworkName("COM2"));
    EXPECT_FALSE(isNetworkName("./tcp://x:1"));
}

}  // namespace
}  // namespace ventaro::net
