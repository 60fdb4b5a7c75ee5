// The recipes of docs/recipes.md run as the page says, with the real
// installer, unattended, in a private mount namespace with overlays over the
// system folders (as the demo's install test does): the port recipe refuses
// every bad port before installing anything and installs with a good one;
// the configuration recipe keeps an edited file across an upgrade and the
// uninstall.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "system_sandbox.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace system_sandbox;

// The complete descriptions of docs/recipes.md, in page order.
std::vector<std::string> recipeDescriptions() {
    std::vector<std::string> found;
    std::istringstream in(readWholeFile(std::string(ZYNDO_SOURCE_DIR) + "/docs/recipes.md"));
    std::string line, block;
    bool open = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (open && block.rfind("<ZyndoGroupInstallation>", 0) == 0) found.push_back(block);
            open = !open && line == "```xml";
            block.clear();
        } else if (open) {
            block += line + "\n";
        }
    }
    return found;
}

// A product tree for a recipe: the description, its saved copy, a program
// and a configuration file.
std::string writeRecipeTree(const std::string& tree, const std::string& description) {
    fs::create_directories(tree + "/files");
    writeWholeFile(tree + "/zyndo_install.xml", description);
    writeWholeFile(tree + "/files/install.xml", description);
    writeWholeFile(tree + "/files/tool", "#!/bin/sh\necho tool\n");
    writeWholeFile(tree + "/files/conf-tool.conf", "listen = 1\n");
    return tree;
}

TEST(DocsExamples, RecipesRunAsThePageSays) {
    const std::vector<std::string> recipes = recipeDescriptions();
    ASSERT_EQ(recipes.size(), 2u) << "docs/recipes.md holds the port and the configuration recipes";
    // The trees stand outside the sandbox's folder, which a tmpfs covers.
    TempDir trees("zyndo-recipe-trees");
    TempDir base("zyndo-recipes");
    const std::string portTree = writeRecipeTree(trees.file("port"), recipes[0]);
    const std::string confTree = writeRecipeTree(trees.file("conf"), recipes[1]);

    EXPECT_SANDBOX_OK(base.path(), kDemoSandbox, [&](Sandbox& sandbox) -> std::string {
        const std::string tool = "/opt/port-tool/bin/tool";
        for (const char* bad : {"abc", "99999", "0", "80x", "123456", "1'2", "65536"}) {
            const Sandbox::Run run = sandbox.install({"-fileTree=" + portTree, "-auto", std::string("-VARIABLE_PORT=") + bad});
            if (run.status == 0) return std::string("the port \"") + bad + "\" was accepted: " + run.out;
            if (fs::exists(tool) || fs::exists("/var/log/port-tool.log"))
                return std::string("the port \"") + bad + "\" installed something: " + run.out;
        }
        for (const char* good : {"8080", "1", "65535"}) {
            const Sandbox::Run run = sandbox.install({"-fileTree=" + portTree, "-auto", std::string("-VARIABLE_PORT=") + good});
            if (run.status != 0 || !fs::exists(tool))
                return std::string("the port \"") + good + "\" did not install: " + run.out;
        }

        const std::string conf = "/etc/conf-tool.conf";
        Sandbox::Run run = sandbox.install({"-fileTree=" + confTree, "-auto"});
        if (run.status != 0 || readWholeFile(conf) != "listen = 1\n") return "first install: " + run.out;
        writeWholeFile(conf, "listen = 2\n");  // the administrator's edit
        run = sandbox.install({"-fileTree=" + confTree, "-auto"});
        if (run.status != 0) return "upgrade: " + run.out;
        if (readWholeFile(conf) != "listen = 2\n") return "the upgrade replaced the edited file: " + run.out;
        run = sandbox.install({"-uninstall=/var/log/conf-tool.log", "-uninstallApp=Conf Tool", "-auto"});
        if (run.status != 0 || fs::exists("/opt/conf-tool/bin/tool")) return "uninstall: " + run.out;
        if (readWholeFile(conf) != "listen = 2\n") return "the uninstall removed the edited file: " + run.out;
        return "";
    });
}

}  // namespace
