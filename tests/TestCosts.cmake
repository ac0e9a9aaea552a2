# Read by ctest after the discovered tests: the long tests start first, so that none of them is
# left running alone at the end of a parallel run (ctest prefers its own timings of earlier runs
# once it has them), and the passes that run their own threads say how many processors they
# take, so that `ctest -j` does not crowd them. A name that no longer exists is passed over.
set(vellora_long_tests
  CorpusTest.EveryComponentGetsThroughEveryFile 400
  PipelineCorpusTest.EveryCorpusFileGetsThroughTheUtilitiesAndPagePictures 300
  ConverterCorpusTest.EveryCorpusFileEndsInAResultOrAClearError 300
  ConverterTest.AnOfficePackageGoesThroughRestorationBeforeItsPreset 100
  LibreOfficeExport.BadInputEndsAsAnAutomationError 100
  OriginalImageRestorer.RestoresTheWordExportsPicturesFromItsMedia 80
  OriginalImageRestorer.LeavesAPictureRecolouredInOfficeAlone 80
  LibreOfficeExport.AFileOfAnotherKindEndsAsAnErrorOrAnExport 60
  LibreOfficeExport.ANameWithBlanksQuotesALeadingDashAndNonASCIILetters 60
  ConverterTest.AWordDocumentThroughTheOfficeApplication 50
  ConverterTest.APresentationToPPTXGoesThroughKeynoteUnderTheIWorkEngine 50
  PDFEngineTest.DamagedFilesThatKeepQPDFBusyFailInBoundedTime 40
  Office/LibreOfficeExports.ProduceEveryPage/document_docx_word_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/document_odt_pages_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/slides_pptx_powerpoint_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/slides_ppt_powerpoint_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/slides_odp_keynote_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/sheet_xlsx_excel_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/skipped_slide_odp_keynote_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/skipped_slide_odp_powerpoint_pdf 30
  Office/LibreOfficeExports.ProduceEveryPage/slides_ppt_powerpoint_pptx 30
  Office/LibreOfficeExports.ProduceEveryPage/slides_odp_keynote_pptx 30
  PDFImageCodecTest.SurvivesDamagedData 20
  ChildProcess.LeavesNoDescriptorOrChildBehind 10
  FileSizeTest.FormatUsesTheLocalesOwnDigits 10)
while(vellora_long_tests)
  list(POP_FRONT vellora_long_tests name cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endwhile()

set_tests_properties(CorpusTest.EveryComponentGetsThroughEveryFile PROPERTIES PROCESSORS 4)
set_tests_properties(PipelineCorpusTest.EveryCorpusFileGetsThroughTheUtilitiesAndPagePictures
                     ConverterCorpusTest.EveryCorpusFileEndsInAResultOrAClearError
                     PROPERTIES PROCESSORS 2)
