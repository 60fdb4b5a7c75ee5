// The platform installer over a description given as text, with a registry
// of installations in a temporary directory and helpers that "install"
// another application there: its action log (first line: the saved
// description) and the saved description itself.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "installer/actions/installs_registry.h"
#include "tests/actions/platform_description_support.h"

class InstalledAppTest : public PlatformDescriptionTest {
protected:
    // Registers `name` with an action log whose first line names its saved
    // description `savedXml`, followed by `variables` ("VAR\tNAME\tVALUE"
    // lines after a NUMVARS line). Answers the log's path.
    std::string install(const std::string& name, const std::string& savedXml,
                        const std::vector<std::pair<std::string, std::string>>& variables = {},
                        const std::string& firstLineSuffix = "") {
        const std::string saved = dir_.file(name + "-saved.xml");
        const std::string log = dir_.file(name + ".log");
        writeWholeFile(saved, savedXml);
        std::string text = saved + firstLineSuffix + "\r\n" + dir_.file(name + ".bak") + "\r\n";
        text += "NUMVARS\t" + std::to_string(variables.size()) + "\r\n";
        for (const auto& [variable, value] : variables) text += "VAR\t" + variable + "\t" + value + "\r\n";
        writeWholeFile(log, text);
        const std::string command = "/opt/x/uninstall/uninstall -uninstallApp=\"" + name + "\" -log=" + log;
        EXPECT_TRUE(writeInstalledApplication(dir_.file("registry").c_str(), name.c_str(), "/opt/x", command.c_str()));
        return log;
    }

    // A saved description with a product name and version numbers.
    static std::string savedDescription(const std::string& product, const std::string& versions,
                                        const std::string& defValues = "") {
        return "<ZyndoGroupInstallation><ProductDesc><Fullname>" + product + "</Fullname>" + versions +
               "</ProductDesc><DefValues>" + defValues + "</DefValues></ZyndoGroupInstallation>";
    }
};
