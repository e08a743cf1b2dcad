# End to end: the tray icon on a private session bus with a stand-in watcher, its menu,
# open at login; and the shell without a tray (tests/e2e/run_tray.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
tovra_e2e_test(tray 120)
