#pragma once
// Facts about the network lab that tests rely on (tools/netlab).
#include <string>

namespace kittest::lab {

inline constexpr const char* kPcNamespace = "dplab-pc";
inline constexpr const char* kPcAddress = "192.168.1.190";
inline constexpr const char* kPcSecondAddress = "192.168.2.190";
// A module host on the second adapter's network only: it answers 192.168.2.190, never 192.168.1.190.
inline constexpr const char* kSecondNetModuleNamespace = "dplab-s1";
inline constexpr const char* kSecondNetModuleAddress = "192.168.2.199";
// Namespace and address of module host k (1-based): dplab-m1 is 192.168.1.199, m2 .198, ...
std::string moduleNamespace(int k);
std::string moduleAddress(int k);

// True when this process runs inside dplab-pc (it holds 192.168.1.190).
bool insidePc();

}  // namespace kittest::lab

// For tests that broadcast: fails the test loudly when run outside the lab.
#define KIT_REQUIRE_LAB()                                                   \
    do {                                                                    \
        if (!::kittest::lab::insidePc())                                    \
            FAIL() << "this test broadcasts and runs only inside the lab: " \
                      "tools/netlab own <test>";                            \
    } while (0)
