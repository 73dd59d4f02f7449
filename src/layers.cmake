# The layers, lowest first; the folders on one line form one layer. A file
# may include headers of its own layer and of the layers before it, never of
# a later one. Run by the build (src/CMakeLists.txt) with SOURCE_DIR and
# STAMP; the stamp is written when every file passes.
set(layers
    "platform"
    "resources"
    "terrain track"
    "bike robot"
    "game net menu editor")

set(rank 0)
foreach(layer ${layers})
    string(REPLACE " " ";" folders "${layer}")
    foreach(folder ${folders})
        set(rank_of_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()

set(faults "")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(file ${files})
    string(REGEX MATCH "^[^/]+" folder "${file}")
    if(NOT DEFINED rank_of_${folder})
        string(APPEND faults "\n  ${file}: the folder ${folder}/ is in no layer")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" target "${line}")
        if(NOT DEFINED rank_of_${target} OR rank_of_${target} GREATER rank_of_${folder})
            string(STRIP "${line}" line)
            string(APPEND faults "\n  ${file}: ${line}")
        endif()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "These files include headers of a higher layer (the layers are listed in src/layers.cmake):${faults}\n")
endif()
file(TOUCH ${STAMP})
