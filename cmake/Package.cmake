# `make package`: a Debian package of what `cmake --install` installs, built with CPack.
# Its library dependencies are read from the program itself by dpkg-shlibdeps, not kept by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerframe)
set(CPACK_PACKAGE_VENDOR "The Glimmerframe developers")
set(CPACK_PACKAGE_CONTACT "The Glimmerframe developers <${GLIMMERFRAME_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${GLIMMERFRAME_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# gsettings: the desktop's own screenshot keys are read and switched with it. The GStreamer
# plugins play the recordings; the English model is what text recognition reads with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libglib2.0-bin, tesseract-ocr-eng, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-libav")
# CPack indents every line after the summary by one space itself; "." keeps a blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "screenshot, screen recording and markup tool for the tray
Glimmerframe lives in the tray of the desktop. One keyboard shortcut freezes
every monitor under an overlay with a small toolbar: take a rectangle, a
freehand lasso, a window or a whole screen, or record an area, a window or a
screen to an MP4 movie.
.
Screenshots are saved, copied and opened in an editor with pens, shapes,
arrows, cropping, an eraser, redaction boxes, unlimited undo, text
recognition and one-click black-out of e-mail addresses, phone numbers and
card numbers.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)

# Debian wants the copyright and a changelog in the package's documentation folder.
set(glimmerframe_doc ${CMAKE_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${glimmerframe_doc})
configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in ${glimmerframe_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${glimmerframe_doc}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${glimmerframe_doc}/changelog.Debian.gz
  COMMAND gzip -9n -c ${glimmerframe_doc}/changelog.Debian > ${glimmerframe_doc}/changelog.Debian.gz
  DEPENDS ${glimmerframe_doc}/changelog.Debian VERBATIM)
add_custom_target(glimmerframe_debian_doc ALL DEPENDS ${glimmerframe_doc}/changelog.Debian.gz)
include(GNUInstallDirs)
install(FILES ${glimmerframe_doc}/copyright ${glimmerframe_doc}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/glimmerframe)

include(CPack)
