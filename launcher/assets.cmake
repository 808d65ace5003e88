# Shipped data compiled into launcher_core; each file is rebuilt into the program when it changes.
tsm_embed_file(launcher_core ${CMAKE_CURRENT_SOURCE_DIR}/assets/locales.json launcher_locales_json)
tsm_embed_file(launcher_core ${CMAKE_CURRENT_SOURCE_DIR}/i18n/en.po launcher_catalog_en)
tsm_embed_file(launcher_core ${CMAKE_CURRENT_SOURCE_DIR}/i18n/ru.po launcher_catalog_ru)
