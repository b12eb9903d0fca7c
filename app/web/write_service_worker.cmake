# Writes the service worker with its cache named after the content of the site
# it serves, so that any change to any file replaces the whole cache at once
# and an unchanged build keeps the one users have.
#   cmake -DSITE=... -DTEMPLATE=... -DVERSION=... -P write_service_worker.cmake
file(GLOB_RECURSE _files RELATIVE ${SITE} ${SITE}/*)
list(REMOVE_ITEM _files sw.js)
list(SORT _files)
set(_digests "")
foreach(_file IN LISTS _files)
  file(SHA256 ${SITE}/${_file} _digest)
  string(APPEND _digests "${_file}:${_digest}\n")
endforeach()
string(SHA256 _site "${_digests}")
string(SUBSTRING "${_site}" 0 12 _site)
set(VANTOREL_WEB_BUILD "${VERSION}-${_site}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
