# Read by CTest after the discovered tests are added. TerminateApp of the
# test program's own name ends every other process of that program: the
# test runs alone, so no sibling test of the same program is running then.
set_tests_properties(RunningAppsTest.TerminateAppEndsOthersButNotTheInstaller PROPERTIES RUN_SERIAL TRUE)
