#include "download/DownloaderIII.h"
#include <gtest/gtest.h>
TEST(DownloaderIII, Placeholder) {}
