# Each library's headers, declared public or private, and include trees
# made from them: a file can include only its own target's headers and the
# public headers of the targets it links.
#
#   cnet_headers(<target> [NAME <name>] [INCLUDE_AS <folder>]
#                [PUBLIC <header>...] [PRIVATE <header>...])
#
# Headers are named relative to the calling CMakeLists.txt and included by
# their path from the top of the tree ("host/client.h"), or from INCLUDE_AS
# when given (INCLUDE_AS . for the driver's and the C API's installed
# headers, included by their names alone). The build folder gets two trees
# of links per target,
#
#   include/<target>/public/host/client.h  -> host/client.h
#   include/<target>/private/host/block_check.h -> host/block_check.h
#
# and the target exports the public tree (PUBLIC, so that what links it
# finds it) and searches the private one itself (PRIVATE). The links point
# at the sources, so an edit needs no configure; a header added, moved or
# made public needs its line in the list: public when another target
# includes it or one of the target's public headers does, else private. A
# target may call this more than once (the driver's core fills its trees
# from four folders).
#
# With NAME, the target is also cnet::<name>, and cnet::<name>_internals
# is its headers, public and private, without the library: the door through
# which the tests and fuzz targets, which test a library's insides, reach
# its private headers. Nothing else uses it.
set(CNET_HEADER_TREES ${PROJECT_BINARY_DIR}/include)

function(cnet_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;INCLUDE_AS" "PUBLIC;PRIVATE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cnet_headers(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(DEFINED arg_INCLUDE_AS)
    set(folder "${arg_INCLUDE_AS}")
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(tree ${CNET_HEADER_TREES}/${target})
  get_target_property(type ${target} TYPE)
  get_target_property(done ${target} CNET_HEADER_TREE)
  if(NOT done)  # the first call: the trees are made anew, without what was taken off the lists
    file(REMOVE_RECURSE ${tree})
  endif()
  _cnet_link_headers(${tree}/public "${folder}" ${arg_PUBLIC})
  _cnet_link_headers(${tree}/private "${folder}" ${arg_PRIVATE})

  if(NOT done)
    set_property(TARGET ${target} PROPERTY CNET_HEADER_TREE ${tree})
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${tree}/public>)
    else()
      target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${tree}/public> PRIVATE ${tree}/private)
    endif()
  endif()
  if(type STREQUAL "INTERFACE_LIBRARY" AND arg_PRIVATE)
    message(FATAL_ERROR "cnet_headers(${target}): a header-only library has no private headers")
  endif()

  if(arg_NAME)
    add_library(cnet::${arg_NAME} ALIAS ${target})
    add_library(${target}_internals INTERFACE)
    target_include_directories(${target}_internals INTERFACE ${tree}/public ${tree}/private)
    add_library(cnet::${arg_NAME}_internals ALIAS ${target}_internals)
  endif()
endfunction()

# Links TREE/FOLDER/HEADER to each header.
function(_cnet_link_headers tree folder)
  file(MAKE_DIRECTORY ${tree})
  foreach(header IN LISTS ARGN)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    cmake_path(NORMAL_PATH source)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "cnet_headers: ${source} is listed but does not exist")
    endif()
    set(name ${folder}/${header})
    cmake_path(NORMAL_PATH name)
    get_filename_component(folder_of_header ${source} DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY CNET_LISTED_HEADERS ${source})
    set_property(GLOBAL APPEND PROPERTY CNET_HEADER_FOLDERS ${folder_of_header})
    get_filename_component(parent ${tree}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${tree}/${name})
    # A copy where the file system has no links (it is then refreshed by
    # the next configure, which an edit of the header asks for).
    file(CREATE_LINK ${source} ${tree}/${name} SYMBOLIC RESULT linked)
    if(NOT linked EQUAL 0)
      configure_file(${source} ${tree}/${name} COPYONLY)
    endif()
  endforeach()
endfunction()

# Every header in a folder that has lists is on one of them, so that a new
# header is a clear configure error here rather than a puzzling "No such
# file" in a file that includes it. Called once, after every folder.
function(cnet_check_headers_listed)
  get_property(listed GLOBAL PROPERTY CNET_LISTED_HEADERS)
  get_property(folders GLOBAL PROPERTY CNET_HEADER_FOLDERS)
  list(REMOVE_DUPLICATES folders)
  set(unlisted "")
  foreach(folder IN LISTS folders)
    file(GLOB found ${folder}/*.h)
    foreach(header IN LISTS found)
      if(NOT header IN_LIST listed)
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
        list(APPEND unlisted ${name})
      endif()
    endforeach()
  endforeach()
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR "headers on no cnet_headers() list: add each to its target's list in its "
                        "folder's CMakeLists.txt, PUBLIC when another target or a public header "
                        "includes it, else PRIVATE:\n  ${text}")
  endif()
endfunction()
