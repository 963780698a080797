#include "FileSaveAs.h"
