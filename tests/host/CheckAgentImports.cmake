# What the module takes from the agent's libraries, read from its import
# table, against the members the agent's contracts declare. The real agent
# replaces the stand-in libraries with its own: a name it does not export
# and Windows refuses to load the module into the agent's service.
#
# Run with cmake -P:
#   -DMODULE=<kivorQuarn.dll or libkivorQuarn.so>  -DFORMAT=pe|elf
#   -DOBJDUMP= -DNM= -DCXXFILT=     the binutils of the module's target
#   -DLIST=ON                       also print every name found
#   -DUTIL_LIB= -DNETWORK_LIB= -DCONFIG_LIB=   elf only: the agent's three
#                                   libraries (kvrUtil, kivorNetWork,
#                                   kivorConfig)
#
# PE: the names under the import directory's entries of kvrUtil.dll,
# kivorNetWork.dll and kivorConfig.dll. ELF names no library per symbol:
# an undefined dynamic symbol of the module is taken from the agent when one
# of the three libraries defines it, or when it lies in the agent's
# namespace and classes (then no library has it, which is no better).
cmake_minimum_required(VERSION 3.25)

# Every name the module may import from the agent, demangled, with
# std::string for the standard string and without ABI tags. Only members
# that the contracts declare; nothing the stand-ins add for tests.
set(DECLARED
  # kvrUtil: logging
  "kvr::CLogMessage::GetInstance()"
  "kvr::CLogMessage::log(int, char const*, int, char const*, ...)"
  "kvr::CLogMessage::WriteLogMessage(std::string const&, int)"
  # kvrUtil: locks and their scoped guards
  "kvr::CMutexUtil::CMutexUtil()"
  "kvr::CMutexUtil::~CMutexUtil()"
  "kvr::CMutexLockUtil::CMutexLockUtil(kvr::CMutexUtil*)"
  "kvr::CMutexLockUtil::~CMutexLockUtil()"
  "kvr::CReadWriteLockUtil::CReadWriteLockUtil()"
  "kvr::CReadWriteLockUtil::~CReadWriteLockUtil()"
  "kvr::CReadLockUtil::CReadLockUtil(kvr::CReadWriteLockUtil*)"
  "kvr::CReadLockUtil::~CReadLockUtil()"
  "kvr::CWriteLockUtil::CWriteLockUtil(kvr::CReadWriteLockUtil*)"
  "kvr::CWriteLockUtil::~CWriteLockUtil()"
  # kvrUtil: the timer base (its type information is named by the type
  # information of the manager, which derives from it)
  "kvr::CTimerEvent::CTimerEvent()"
  "kvr::CTimerEvent::CTimerEvent(kvr::CTimerEvent const&)"
  "kvr::CTimerEvent::operator=(kvr::CTimerEvent const&)"
  "kvr::CTimerEvent::~CTimerEvent()"
  "kvr::CTimerEvent::startTimer(unsigned long long)"
  "kvr::CTimerEvent::timeEvent(int)"
  "typeinfo for kvr::CTimerEvent"
  # kvrUtil: strings, time, paths, files, libraries
  "kvr::CStringUtil::strprintf(std::string&, char const*, ...)"
  "kvr::CStringUtil::StringToInt(std::string const&, bool*, int)"
  "kvr::CStringUtil::StringToUInt(std::string const&, bool*, int)"
  "kvr::CStringUtil::stringSplit(std::string const&, std::string const&, bool)"
  "kvr::CStringUtil::s2s_utf8(std::string const&)"
  "kvr::CTimeUtil::GetCurrentDataTime()"
  "kvr::CTimeUtil::ToString(std::string const&)"
  "kvr::CToolUtil::GetApplicationDirPath()"
  "kvr::CToolUtil::IsX64System()"
  "kvr::CDirCom::CDirCom(std::string const&)"
  "kvr::CDirCom::cd(std::string const&)"
  "kvr::CDirCom::absoluteFilePath(std::string const&) const"
  "kvr::CDirCom::currentAppPath()"
  "kvr::CFileUtil::IsFile(std::string const&)"
  "kvr::CLibLoader::CLibLoader(char const*)"
  "kvr::CLibLoader::~CLibLoader()"
  "kvr::CLibLoader::load()"
  "kvr::CLibLoader::isload()"
  "kvr::CLibLoader::resolve(char const*)"
  "kvr::CLibLoader::unload()"
  "kvr::CLibLoader::error()"
  # kivorNetWork and kivorConfig (the type information of their classes is
  # named by the checks of member calls that the undefined-behaviour
  # sanitizer adds)
  "CSingleton<CNetWork>::GetInstance()"
  "CNetWork::SendNetMessage(std::string const&, std::string const&)"
  "typeinfo for CNetWork"
  "CSingleton<CKivorConfig>::GetInstance()"
  "CKivorConfig::IsQuarnEnabled()"
  "CKivorConfig::WafRuleRefreshInMinute()"
  "typeinfo for CKivorConfig"
)

set(AGENT_DLLS kvrUtil.dll kivorNetWork.dll kivorConfig.dll)
# The agent's own names, for symbols that no agent library defines.
set(AGENT_NAME_RE "(^|[^A-Za-z0-9_])(kvr::|CNetWork|CKivorConfig)")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Demangle.cmake)

# Demangled, in the table's spelling; one entry per input name.
function(demangle out)
  kq_demangle(demangled "${MODULE}" ${ARGN})
  string(REPLACE
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
    "std::string" demangled "${demangled}")
  string(REPLACE "[abi:cxx11]" "" demangled "${demangled}")
  set(${out} "${demangled}" PARENT_SCOPE)
endfunction()

# Sets <out> to the lines a tool prints; a tool that fails fails the check.
function(tool_lines out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Sets <out> to "LIBRARY|NAME" entries: each name the module imports from
# the agent, with the library it comes from.
function(read_agent_imports out)
  set(entries "")
  if(FORMAT STREQUAL "pe")
    tool_lines(lines ${OBJDUMP} -p ${MODULE})
    set(dll "")
    foreach(line IN LISTS lines)
      if(line MATCHES "DLL Name: ([^ \t]+)")
        set(dll "${CMAKE_MATCH_1}")
        if(NOT dll IN_LIST AGENT_DLLS)
          set(dll "")
        endif()
      elseif(line STREQUAL "")
        set(dll "")  # a DLL's names end with a blank line
      elseif(dll AND line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([^ \t]+)")
        list(APPEND entries "${dll}|${CMAKE_MATCH_1}")
      endif()
    endforeach()
  else()
    set(defined_by "")
    foreach(lib "${UTIL_LIB}" "${NETWORK_LIB}" "${CONFIG_LIB}")
      tool_lines(lines ${NM} -D --defined-only ${lib})
      get_filename_component(lib_name "${lib}" NAME)
      foreach(line IN LISTS lines)
        # The toolchain's instrumentation runtimes (coverage, sanitizers) put
        # their own names into every library they build: not the agent's.
        if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
          set(sym "${CMAKE_MATCH_1}")
          if(NOT sym MATCHES "^__(llvm_|asan|ubsan|tsan|lsan|msan|sanitizer|gcov)")
            set(lib_of_${sym} "${lib_name}")
          endif()
        endif()
      endforeach()
    endforeach()
    tool_lines(lines ${NM} -D --undefined-only ${MODULE})
    set(unowned "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]+[Uw] ([^@ ]+)")
        set(sym "${CMAKE_MATCH_1}")
        if(DEFINED lib_of_${sym})
          list(APPEND entries "${lib_of_${sym}}|${sym}")
        else()
          list(APPEND unowned "${sym}")
        endif()
      endif()
    endforeach()
    # A name of the agent's that none of its libraries defines.
    demangle(unowned_names ${unowned})
    list(LENGTH unowned count)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        list(GET unowned_names ${i} name)
        if(name MATCHES "${AGENT_NAME_RE}")
          list(GET unowned ${i} sym)
          list(APPEND entries "no agent library|${sym}")
        endif()
      endforeach()
    endif()
  endif()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

read_agent_imports(entries)
set(libs "")
set(symbols "")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} lib)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${entry}" ${start} -1 sym)
  list(APPEND libs "${lib}")
  list(APPEND symbols "${sym}")
endforeach()
demangle(names ${symbols})

set(failures "")
set(seen_libs "")
list(LENGTH symbols count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET libs ${i} lib)
    list(GET names ${i} name)
    list(APPEND seen_libs "${lib}")
    if(LIST)
      message(STATUS "${lib}: ${name}")
    endif()
    if(NOT name IN_LIST DECLARED)
      list(APPEND failures "not declared by the agent's contracts: ${name} (from ${lib})")
    endif()
  endforeach()
endif()
# The module uses each of the three libraries: a reader that finds none of
# them reads the table wrongly, and would pass anything.
list(REMOVE_DUPLICATES seen_libs)
list(LENGTH seen_libs lib_count)
if(lib_count LESS 3)
  list(APPEND failures "imports found from ${lib_count} of the agent's 3 libraries: ${seen_libs}")
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${MODULE} (${count} names from the agent):\n  ${text}")
endif()
message(STATUS "${MODULE}: ${count} names from the agent, all declared")
