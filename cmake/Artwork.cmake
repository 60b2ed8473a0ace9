# The faceplate artwork, compiled in. Keep the list alphabetical: it is the
# order of the resource table.
set(PLOVERN_ART_FILES
    bezel.png
    button_down.png
    button_up.png
    glass.png
    knob3d.png
    lamp_glow.png
    lamp_off.png
    meterglow.png
    powder.png
    rack_knob.png
    rack_plate.png
    recess2.png
    screw.png
    wood2.png)

list(TRANSFORM PLOVERN_ART_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/art/")

juce_add_binary_data(MoxenArtData
    NAMESPACE MoxenArt
    HEADER_NAME MoxenArt.h
    SOURCES ${PLOVERN_ART_FILES})
set_target_properties(MoxenArtData PROPERTIES POSITION_INDEPENDENT_CODE ON)

# JUCE's rule watches only the list of file names, not the files; make a
# redrawn image embed again.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_MoxenArtData/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${PLOVERN_ART_FILES})
