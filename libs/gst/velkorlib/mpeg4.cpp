#include "mpeg4.h"
