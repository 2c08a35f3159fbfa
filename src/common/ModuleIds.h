// The engine's module ids, as the engine library numbers its kernel
// modules.
#ifndef KIVORQUARN_COMMON_MODULEIDS_H_
#define KIVORQUARN_COMMON_MODULEIDS_H_

// The master module ("quarn"): the engine itself.
const int kMasterModule = 2;
// The WAF module ("quarnwaf"); its rule sets and ports are loaded through
// this id.
const int kWafModule = 4;
// An id the installer has no module for: only the removal of all modules
// asks for it, and the installer refuses it.
const int kUnlistedModule = 3;

#endif  // KIVORQUARN_COMMON_MODULEIDS_H_
