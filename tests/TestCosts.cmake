# Read by ctest after the discovered tests: the long tests start first, so that none of them is
# left running alone at the end of a parallel run (ctest prefers its own timings of earlier runs
# once it has them), and the passes that run their own threads say how many processors they
# take, so that `ctest -j` does not crowd them. A name that no longer exists is passed over. The
# costs are seconds of a `ctest -j8` run beside other builds; their order is what counts.
set(vellora_long_tests
  CorpusTest.EveryComponentGetsThroughEveryFile 400
  PipelineCorpusTest.EveryCorpusFileGetsThroughTheUtilitiesAndPagePictures 300
  ConverterCorpusTest.EveryCorpusFileEndsInAResultOrAClearError 300
  LibreOfficeExport.AZipBombEndsItsExportWithinTheMemoryBound 115
  OriginalImageRestorer.LeavesAPictureRecolouredInOfficeAlone 100
  OriginalImageRestorer.RestoresTheWordExportsPicturesFromItsMedia 90
  LibreOfficeExport.AKilledKeeperTakesItsLibreOfficeAlongAndTheNextExportWorks 77
  LibreOfficeExport.AnInstanceThatWentAwayIsReplacedAndATimeOutEndsIt 63
  LibreOfficeExport.AStoppedLibreOfficeEndsItsExportAndTheNextOneStartsAfresh 45
  OutputPermissionsTest.OutputsOfEveryProgramGetTheUsersMode 43
  PDFEngineTest.DamagedFilesThatKeepQPDFBusyFailInBoundedTime 40
  LibreOfficeExport.ARunnerTalkingToAnInstanceThatWentAwayReplacesItUnseen 36
  LibreOfficeExport.EveryApplicationProducesEveryPageFromOneLibreOfficeStart 31
  FileSizeTest.FormatUsesTheLocalesOwnDigits 28
  ConverterTest.AnOfficePackageGoesThroughRestorationBeforeItsPreset 28
  NativeRendererPagesTest.PicturesTakeTheCropBoxAndRotationAtTheResolution 27
  LibreOfficeExport.AFileOfAnotherKindEndsAsAnErrorOrAnExport 27
  PDFImageCodecTest.SurvivesDamagedData 26
  LibreOfficeExport.NamesWithBlanksQuotesDashesNonASCIILettersOrNearTheLimit 24
  LibreOfficeExport.BadInputEndsAsAnAutomationErrorAndTheNextDocumentConverts 24
  LibreOfficeExport.ADocumentReachesNothingOutsideItself 24
  ConverterTest.AWordDocumentThroughTheOfficeApplication 23
  PDFImageCodecTest.RefusesDecompressionBombs 21
  ConverterTest.APresentationToPPTXGoesThroughKeynoteUnderTheIWorkEngine 21
  PDFScanDocumentTest.ADamagedFileOpensWithinATimeForItsSize 21
  LibreOfficeExport.NoInstanceOutlivesAKilledApplication 21
  ImageSourceTest.RefusesHugeAndDamagedPictures 19
  PopplerWorkerTest.ManyPictureThreadsDrawALargePageWithinTheBounds 17
  PopplerWorkerTest.AProgramThatStallsOrCrashesFailsTheStepItWasAt 15
  PopplerWorkerTest.AProgramStoppedWhileItDrawsIsEndedForTime 12
  ChildProcess.AnotherThreadsSetenvBreaksNoLaunch 10
  ChildProcess.LeavesNoDescriptorOrChildBehind 10)
while(vellora_long_tests)
  list(POP_FRONT vellora_long_tests name cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endwhile()

set_tests_properties(CorpusTest.EveryComponentGetsThroughEveryFile PROPERTIES PROCESSORS 4)
set_tests_properties(PipelineCorpusTest.EveryCorpusFileGetsThroughTheUtilitiesAndPagePictures
                     ConverterCorpusTest.EveryCorpusFileEndsInAResultOrAClearError
                     PROPERTIES PROCESSORS 2)
