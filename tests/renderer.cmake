# The GTK backend's renderer choice (no display needed).
tovra_test(gtk/renderer_test.cpp NAME gtk_renderer_test
  LINK tovra_fw_gtk tovra_framework TIMEOUT 60 LABELS gtk)
