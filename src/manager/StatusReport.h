// The engine's liveness, as the management server learns it.
#ifndef KIVORQUARN_MANAGER_STATUSREPORT_H_
#define KIVORQUARN_MANAGER_STATUSREPORT_H_

// Sends "T_MSG_QUARN_STATUS" with the body {"waf_alive":1} or
// {"waf_alive":0}. A refused send goes unnoticed and is not repeated: the
// caller decides when the status goes out again. Keeps no state, so any
// thread may call it.
void SendQuarnStatus(bool waf_alive);

#endif  // KIVORQUARN_MANAGER_STATUSREPORT_H_
