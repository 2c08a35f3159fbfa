// The agent's network library kivorNetWork, as far as the module relies on
// it: one call that hands a message to the agent for delivery to the
// management server. The agent builds its library from its own header; the
// module may import only what is declared here (the instance holder's
// GetInstance and SendNetMessage), or the agent's service cannot load it.
#ifndef KIVORQUARN_HOST_KIVORNETWORK_H_
#define KIVORQUARN_HOST_KIVORNETWORK_H_

#include <string>

#include "kivorQuarn/Export.h"
#include "kivorQuarn/Singleton.h"

#if defined(KIVORNETWORK_BUILD)
#define KIVORNETWORK_API KQ_DLL_EXPORT
#else
#define KIVORNETWORK_API KQ_DLL_IMPORT
#endif

class CNetWork;
extern template class KIVORNETWORK_API CSingleton<CNetWork>;

// CSingleton<CNetWork>::GetInstance() is the agent's instance; the module
// sends nothing while it is null.
class KIVORNETWORK_API CNetWork : public CSingleton<CNetWork> {
 public:
  // Hands one message to the agent. True when the agent accepted it. Safe to
  // call from several threads at once.
  bool SendNetMessage(const std::string& type, const std::string& body);

 protected:
  friend class CSingleton<CNetWork>;
  CNetWork();
  ~CNetWork() override;
};

#endif  // KIVORQUARN_HOST_KIVORNETWORK_H_
