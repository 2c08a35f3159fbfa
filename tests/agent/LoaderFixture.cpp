// The library that the loader tests load: one exported function.
#include "kivorQuarn/Export.h"

extern "C" KQ_DLL_EXPORT int KvrLoaderFixtureAnswer(void) { return 42; }
