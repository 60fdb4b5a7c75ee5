// The application firewall's command-line tool. The installer adds and
// removes application exceptions by running it with "--add" or "--remove"
// and the application path; its exit status decides success. Where the tool
// is missing (any system without the application firewall) the firewall
// counts as not switched on.
#pragma once

inline constexpr const char* kApplicationFirewallTool = "/usr/libexec/ApplicationFirewall/socketfilterfw";
