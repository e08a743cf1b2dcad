# The GTK backend's view of its own executable, and what a restart leaves of the process
# (no display needed).
tovra_test(gtk/executable_test.cpp NAME gtk_executable_test
  LINK tovra_fw_gtk tovra_framework TIMEOUT 60 LABELS gtk)
