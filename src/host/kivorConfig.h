// The agent's configuration library kivorConfig, as far as the module relies
// on it: the agent's local engine switch and the WAF rule refresh period.
// The agent builds its library from its own header; the module may import
// only what is declared here (the instance holder's GetInstance and the two
// settings), or the agent's service cannot load it.
#ifndef KIVORQUARN_HOST_KIVORCONFIG_H_
#define KIVORQUARN_HOST_KIVORCONFIG_H_

#include "kivorQuarn/Export.h"
#include "kivorQuarn/Singleton.h"

#if defined(KIVORCONFIG_BUILD)
#define KIVORCONFIG_API KQ_DLL_EXPORT
#else
#define KIVORCONFIG_API KQ_DLL_IMPORT
#endif

class CKivorConfig;
extern template class KIVORCONFIG_API CSingleton<CKivorConfig>;

// CSingleton<CKivorConfig>::GetInstance() is the agent's instance; while
// it is null the module installs no engine module and starts no rule timer.
class KIVORCONFIG_API CKivorConfig : public CSingleton<CKivorConfig> {
 public:
  // The agent's local switch for the engine.
  bool IsQuarnEnabled();
  // Period of the WAF rule pull, in minutes.
  int WafRuleRefreshInMinute();

 protected:
  friend class CSingleton<CKivorConfig>;
  CKivorConfig();
  ~CKivorConfig() override;
};

#endif  // KIVORQUARN_HOST_KIVORCONFIG_H_
