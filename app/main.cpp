// Velk: the desktop program a team starts. One window showing the local
// workshop server's page; the server runs as a child for as long as the window.
#include "app/platform/velk_app_delegate.h"

int main(int argc, char** argv) {
  velk::app::VelkAppDelegate delegate;
  return delegate.run(argc, argv);
}
