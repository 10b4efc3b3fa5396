#include "media/media_ref.h"
